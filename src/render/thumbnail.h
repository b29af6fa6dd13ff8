#pragma once
// A small picture of a finished video for its progress row: one frame, scaled down, taken by
// ffmpeg into the clip cache and handed to the page as a data address.
#include <string>

#include "core/result.h"

namespace lm {

// "data:image/jpeg;base64,…" of one frame of `video` (160 pixels wide). The frame is stored
// in `cache_dir` as "t_" + the hash of the video's path, size and modification time + ".jpg",
// so a second request costs no ffmpeg run and a replaced file gets a new picture.
// Errors: "文件不存在：" + path, the runner's error text, "无法读取缩略图".
Result<std::string> video_thumbnail(const std::string& ffmpeg, const std::string& video,
                                    const std::string& cache_dir);

// Standard base64 with padding.
std::string base64(std::string_view bytes);

}  // namespace lm
