#pragma once
// What the program learns about a file before it renders: short ffprobe runs (30 s limit).
// Every probe takes the job's cancel flag (may be null): a cancelled probe fails with a
// Cancelled error, one that passes its limit with a TimedOut "调用 ffprobe 失败: 超时".
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

#include "core/job.h"
#include "core/result.h"

namespace lm {

struct MediaProbe {
  std::string video_codec;
  std::string audio_codec;
  std::optional<std::string> error;
  double duration = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t channels = 0;
  std::uint32_t sample_rate = 0;
  bool has_video = false;
  bool has_audio = false;
};

MediaProbe probe_media(const std::string& ffprobe, const std::string& file,
                       const CancelFlag& cancel = {});
// Seconds > 0, or "调用 ffprobe 失败: …", "无法读取时长: …", "时长异常: …".
Result<double> probe_duration(const std::string& ffprobe, const std::string& file,
                              const CancelFlag& cancel = {});
// The number of packets (frames) of the first video stream, read without decoding.
// Errors: "调用 ffprobe 失败: …", "无法读取帧数: " + file name.
Result<std::int64_t> probe_video_frames(const std::string& ffprobe, const std::string& file,
                                        const CancelFlag& cancel = {});
// The output frame size: requested, or the picture's own (rotation applied) with
// use_image_size; each side by even_side (media/frame_side.h). Logs its info/warn line to the job.
std::pair<std::uint32_t, std::uint32_t> probe_image_size(const std::string& ffprobe,
                                                         bool use_image_size,
                                                         std::uint32_t width,
                                                         std::uint32_t height,
                                                         const std::string& first_picture,
                                                         const JobContext& job);
// A picture's displayed size (EXIF rotation applied), or the error reason.
Result<std::pair<std::uint32_t, std::uint32_t>> picture_size(const std::string& ffprobe,
                                                             const std::string& picture,
                                                             const CancelFlag& cancel = {});
bool probe_has_audio(const std::string& ffprobe, const std::string& file,
                     const CancelFlag& cancel = {});

}  // namespace lm
