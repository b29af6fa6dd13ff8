#pragma once
// Clips render in parallel on a bounded pool, each distinct clip once per call, through a
// cache folder that later runs reuse.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "render/settings.h"

namespace lm {

// Workers for an encoder kind on this machine, LUMERRA_CLIP_WORKERS applied.
unsigned clip_workers(const std::string& encoder_kind);
// The same rule for a given processor count (0: unknown) and raw override value.
unsigned clip_workers_for(const std::string& encoder_kind, unsigned processors,
                          const std::optional<std::string>& override_value);
void log_clip_workers(const JobContext& job, const EncoderChoice& encoder, unsigned workers);

// The request key text: picture|effect|duration(3 decimals)|WxH.
std::string clip_request_key(const std::string& picture, const std::string& effect, double duration,
                             std::uint32_t width, std::uint32_t height);

// needed: video index -> number of clips that video needs (for the row progress).
std::vector<Result<std::string>> render_clips(const RenderSettings& settings,
                                              const std::vector<ClipJob>& jobs,
                                              std::uint32_t width, std::uint32_t height,
                                              const std::map<std::uint64_t, std::uint64_t>& needed);

Result<std::string> render_clip_cached(const RenderSettings& settings, const std::string& picture,
                                       std::uint32_t width, std::uint32_t height, double duration,
                                       const std::string& effect);

inline constexpr std::uint64_t kClipCacheLimit = 0x80000000ull;  // 2 GiB
void trim_clip_cache(std::uint64_t limit = kClipCacheLimit);

// 64-bit FNV-1a of the text's bytes.
std::uint64_t fnv1a64(std::string_view text);
std::string hex16(std::uint64_t value);

}  // namespace lm
