#pragma once
// What a video carries on top of its pictures, painted into its frames so that it is encoded
// once with them: overlays (the sticker, then a title) and a fade in from black and out to
// black. Every value is a function of the frame's index in the whole video, so the pieces of
// a video, painted apart, show exactly what the whole video shows there.
#include <cstdint>
#include <string>
#include <vector>

#include "render/frame.h"
#include "render/overlay.h"

namespace lm {

struct FrameDecor {
  std::vector<Overlay> overlays;   // in drawing order
  std::int64_t fade_in = 0;        // frames rising from black at the start
  std::int64_t fade_out = 0;       // frames falling to black at the end
  std::int64_t total_frames = 0;   // of the whole video; needed for the fade out

  bool empty() const { return overlays.empty() && fade_in <= 0 && fade_out <= 0; }
  // Paints frame `frame` of the video: the overlays, then the fades.
  void apply(Frame& picture, std::int64_t frame) const;

  // The same in two halves, for frames whose picture ffmpeg still changes (a transition moves
  // or blends both sides, and the overlays must stay put on top of it): the fades alone, on
  // each side; and the overlays of the frame as one layer (colours, and alpha per luma pixel,
  // clear where no overlay shows), faded alike, for ffmpeg's overlay to lay on afterwards.
  void fade(Frame& picture, std::int64_t frame) const;
  void layer(std::int64_t frame, Frame& colours, std::vector<std::uint8_t>& alpha) const;
  // Whether any overlay shows on frames first..first+count-1.
  bool overlays_show(std::int64_t first, std::int64_t count) const;
  // What the decor does to frames first..first+count-1, as text for a cache key: "" when it
  // leaves them alone, so a piece the decor does not touch keeps its cache entry.
  std::string key_for(std::int64_t first, std::int64_t count) const;
};

}  // namespace lm
