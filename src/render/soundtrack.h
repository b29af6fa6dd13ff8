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
// The argument list of mux_audio; audio_length 0 means unmeasured (never looped).
std::vector<std::string> mux_args(const std::string& video, const std::string& audio,
                                  double audio_length, double video_length,
                                  const std::string& output);
// The output must be a regular file larger than 1,024 bytes, else "ffmpeg 未产出有效文件".
Status mux_audio(const RenderSettings& settings, const std::string& video, const std::string& audio,
                 double video_length, const std::string& output, std::uint64_t row);

}  // namespace lm
