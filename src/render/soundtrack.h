#pragma once
// Cutting a track's length into whole-frame clip lengths, and laying the track under a video.
#include <cstdint>
#include <string>
#include <vector>

#include "core/random.h"
#include "core/result.h"
#include "render/settings.h"

namespace lm {

std::vector<double> split_durations(double total, double min_len, double max_len,
                                    std::uint32_t fps, Rng& rng);

// What mux_audio does to the music beyond laying it under the video. Both off, the sound is
// exactly the plain mux's.
struct SoundOptions {
  bool fade = false;      // fade it out where the video cuts it before its natural end
  bool loudness = false;  // bring it to the platforms' level (render/loudness.h)
};

// A track of audio_length seconds (0: unmeasured) under a video of video_length seconds
// repeats when it is clearly shorter.
bool loops_under(double audio_length, double video_length);
// The fade-out where the video cuts the track before its natural end: over the last 1.5 s,
// or the last quarter of a video under 6 s. "" where the track ends by itself (within
// 0.08 s) or could not be measured.
std::string cut_fade(double audio_length, double video_length);

// The argument list of mux_audio; audio_length 0 means unmeasured (never looped). Filters
// ("" for none) go to the music.
std::vector<std::string> mux_args(const std::string& video, const std::string& audio,
                                  double audio_length, double video_length,
                                  const std::string& output, const std::string& filters = {});
// The output must be a regular file larger than 1,024 bytes, else "ffmpeg 未产出有效文件".
// With options.loudness the music is measured first (a nearly silent one is left as it is,
// with a log line).
Status mux_audio(const RenderSettings& settings, const std::string& video, const std::string& audio,
                 double video_length, const std::string& output, std::uint64_t row,
                 const SoundOptions& options = {});

}  // namespace lm
