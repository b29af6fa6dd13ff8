#pragma once
// Clips render in parallel on a bounded pool, each distinct clip once per call, through a
// cache folder that later runs reuse.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "render/settings.h"
#include "render/work_picture.h"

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
// The same followed by what the clip's video paints over its frames (its place's key).
std::string placed_request_key(const RenderSettings& settings, const ClipJob& clip,
                               std::uint32_t width, std::uint32_t height);

// needed: video index -> number of clips that video needs (for the row progress).
std::vector<Result<std::string>> render_clips(const RenderSettings& settings,
                                              const std::vector<ClipJob>& jobs,
                                              std::uint32_t width, std::uint32_t height,
                                              const std::map<std::uint64_t, std::uint64_t>& needed);

// Where a clip that cannot be rendered gets its replacement: the pictures the video may show
// and the job's rule for drawing an effect.
struct ReplacementPool {
  std::vector<std::string> pictures;
  std::function<std::string(Rng&)> draw_effect;
};
// render_clips, then every clip that failed (not stopped) is rendered again for the same
// length from another picture of the pool, drawn with the job's random state, until it
// renders or no picture that has not failed is left. Each replacement is logged ("warn").
// `jobs` is updated to what every clip really shows.
std::vector<Result<std::string>> render_clips_replacing(
    RenderSettings& settings, std::vector<ClipJob>& jobs, std::uint32_t width,
    std::uint32_t height, const std::map<std::uint64_t, std::uint64_t>& needed,
    const ReplacementPool& pool);
// The clips of one video in order, or the row's error: a Cancelled error, "没有生成任何片段"
// when none rendered, else the first failed clip's text. A video never loses a planned clip.
Result<std::vector<std::string>> video_clips(const std::vector<Result<std::string>>& results);

// A clip painted as frames place.first_frame.. of its video (what the video paints over them
// is part of the cache key).
Result<std::string> render_clip_cached(const RenderSettings& settings, const std::string& picture,
                                       std::uint32_t width, std::uint32_t height, double duration,
                                       const std::string& effect, const VideoPlace& place = {},
                                       WorkPictures* sources = nullptr);

inline constexpr std::uint64_t kClipCacheLimit = 0x80000000ull;  // 2 GiB
void trim_clip_cache(std::uint64_t limit = kClipCacheLimit);

// 64-bit FNV-1a of the text's bytes.
std::uint64_t fnv1a64(std::string_view text);
std::string hex16(std::uint64_t value);

}  // namespace lm
