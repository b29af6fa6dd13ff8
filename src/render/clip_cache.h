#pragma once
// The clip cache's naming rules, shared by the pool and by the commands that list the cache.
#include <cstdint>
#include <string>

#include "render/settings.h"

namespace lm {

// The request key followed by "|f" fps, "|z" zoom (2 decimals, as requested), "|s" the
// picture's size in bytes, "|m" its modification time in nanoseconds (0 when unreadable) and
// "|r" the revision of the rendering itself.
std::string clip_cache_key(const RenderSettings& settings, const std::string& picture,
                           std::uint32_t width, std::uint32_t height, double duration,
                           const std::string& effect);
// "c_" + 16 lower-case hex digits of the key's FNV-1a hash + ".mp4".
std::string clip_cache_name(const std::string& key);
// A regular file (links followed) larger than 1,024 bytes.
bool usable_media_file(const std::string& path);

}  // namespace lm
