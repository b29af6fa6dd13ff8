#pragma once
// The frames of one piece of a video, painted one at a time as the encoder asks for them
// (its standard input is fed from next()), so painting and encoding overlap and no frame is
// ever stored. A body (or a whole clip) is one picture's frames with the video's decor painted
// on; a seam is both pictures' frames stacked, the left above the right, for ffmpeg's xfade,
// and below them, where overlays show, their layer for ffmpeg to lay on after the blend.
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "render/frame.h"
#include "render/painter.h"
#include "render/planes.h"
#include "render/settings.h"
#include "render/view_path.h"

namespace lm {

// One picture's part in a piece: its work picture (or still), its path, its first frame.
struct FeedSide {
  const Planes* source = nullptr;
  ViewPath path;
  std::int64_t first = 0;
};

class FrameFeed {
 public:
  // `count` frames of one side, the video's frames place.first_frame onwards.
  static FrameFeed body(const FeedSide& side, std::uint32_t width, std::uint32_t height,
                        std::int64_t count, const VideoPlace& place);
  static FrameFeed seam(const FeedSide& left, const FeedSide& right, std::uint32_t width,
                        std::uint32_t height, std::int64_t count, const VideoPlace& place);

  // The frame the encoder reads: its pixel format ("yuv420p", or "yuva420p" with the overlay
  // layer) and its height in frame heights (1 body, 2 or 3 seam).
  std::string pixel_format() const { return layer_ ? "yuva420p" : "yuv420p"; }
  int bands() const { return static_cast<int>(sides_.size()) + (layer_ ? 1 : 0); }

  // The next frame's bytes, valid until the next call; empty after the last frame, or at
  // once after a failure (which failure() then holds).
  std::span<const std::uint8_t> next();
  const std::optional<Error>& failure() const { return failure_; }

 private:
  FrameFeed(std::vector<FeedSide> sides, std::uint32_t width, std::uint32_t height,
            std::int64_t count, const VideoPlace& place, bool layer);
  void stack();

  std::vector<FeedSide> sides_;
  std::uint32_t width_;
  std::uint32_t height_;
  std::int64_t count_;
  VideoPlace place_;
  bool layer_;
  std::int64_t done_ = 0;
  Painter painter_;
  std::vector<Frame> painted_;        // one per side
  Frame layer_colours_;
  std::vector<std::uint8_t> layer_alpha_;
  std::vector<std::uint8_t> stacked_;  // what a seam hands out
  std::optional<Error> failure_;
};

// Runs ffmpeg with `args` (reading "pipe:0") on the feed; progress and log as job_hooks with
// the row (when >= 0), or to `progress` when given. A failure of the feed itself wins over
// ffmpeg's outcome, which then only shows an input that ended early.
Status encode_feed(const RenderSettings& settings, FrameFeed& feed, const std::vector<std::string>& args,
                   double seconds, long long row = -1, const std::function<void(double)>& progress = {});

}  // namespace lm
