#pragma once
// The clip cache's naming rules, shared by the pool and by the commands that list the cache.
#include <cstdint>
#include <optional>
#include <string>

#include "core/result.h"
#include "render/settings.h"

namespace lm {

// The request key followed by "|f" fps, "|z" zoom (2 decimals, as requested), "|s" the
// picture's size in bytes, "|m" its modification time in nanoseconds (0 when unreadable) and
// "|b" the bitrate ceiling (bitrate_arg), so a clip made under another ceiling is made again,
// "|r" the revision of the rendering itself and "|fit" the job's fit mode as requested ("auto"
// decides by the picture and the frame size, both already in the key).
std::string clip_cache_key(const RenderSettings& settings, const std::string& picture,
                           std::uint32_t width, std::uint32_t height, double duration,
                           const std::string& effect);
// "c_" + 16 lower-case hex digits of the key's FNV-1a hash + ".mp4".
std::string clip_cache_name(const std::string& key);
// Where render_clip_cached keeps the clip, placed in its video.
std::string clip_cache_path(const RenderSettings& settings, const std::string& picture,
                            std::uint32_t width, std::uint32_t height, double duration,
                            const std::string& effect, const VideoPlace& place);
// The pieces a video with transitions is made of: a clip's body (its frames outside the
// transitions) and a seam (the overlapping frames of two neighbours, blended). Their keys name
// the frame ranges and start with the kind, and their files carry their own prefix ("b_",
// "s_"), so no entry of one kind, nor a whole clip of before, is ever taken for another.
std::string body_cache_key(const std::string& clip_key, std::int64_t first, std::int64_t count);
std::string seam_cache_key(const std::string& left_clip_key, std::int64_t left_first,
                           const std::string& right_clip_key, std::int64_t count,
                           const std::string& transition);
// "b_" or "s_" + 16 lower-case hex digits of the key's FNV-1a hash + ".mp4".
std::string body_cache_name(const std::string& key);
std::string seam_cache_name(const std::string& key);
// An entry of the cache (a clip, a body or a seam) is reused only when it is still what was
// stored: the size and modification time its note records, and `seconds` of video. Anything
// else is deleted so that it is rendered again. Answers the entry pinned into the job's
// temporary folder (so a trim by another instance cannot take it away), or nothing.
std::optional<std::string> reuse_cache_entry(const RenderSettings& settings,
                                             const std::string& entry, double seconds);
// Publishes a finished part file as the entry, noted and pinned; answers the pinned path.
// Errors: "片段写入缓存失败: " + the system's text.
Result<std::string> store_cache_entry(const RenderSettings& settings, const std::string& part,
                                      const std::string& entry);
// A regular file (links followed) larger than 1,024 bytes.
bool usable_media_file(const std::string& path);

}  // namespace lm
