#pragma once
// The per-job rendering settings every rendering step reads, and one clip request.
#include <cstdint>
#include <memory>
#include <string>

#include "core/job.h"
#include "core/random.h"
#include "hw/report.h"
#include "render/decor.h"
#include "render/fit.h"

namespace lm {

struct RenderSettings {
  std::string ffmpeg;
  std::string ffprobe;
  EncoderChoice encoder;
  std::string bitrate = "6M";
  std::uint32_t fps = 30;   // already limited to 1..120 by the job
  double zoom = 1.5;        // as requested (clamped only where used)
  Fit fit = Fit::Cover;     // as requested; each picture's own mode comes from picture_fit
  std::string cache_dir;
  std::string temp_dir;
  Rng rng{1};               // the job's random state; steps that draw take RenderSettings&
  JobContext job;
};

// Where a clip or a piece sits in its video, for what the video paints over its frames.
struct VideoPlace {
  std::shared_ptr<const FrameDecor> decor;  // null: nothing painted over
  std::int64_t first_frame = 0;             // its first frame's index in the video

  // What the decor does to `count` frames from here, for cache keys ("" when nothing).
  std::string key(std::int64_t count) const { return decor ? decor->key_for(first_frame, count) : ""; }
};

struct ClipJob {
  std::string key;          // request key: picture|effect|duration(3)|WxH, then the decor's
  std::string picture;
  std::string effect;       // "" for a still clip
  double duration = 0;
  std::uint64_t video_index = 0;
  std::string video_name;
  VideoPlace place;
};

}  // namespace lm
