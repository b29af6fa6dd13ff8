/*
 * Turns a list of clip requests into rendered files, one result per request and in request order.
 * Requests with equal keys collapse into one unit of work, units run on several workers, and each
 * unit's result is copied back to the requests that share it. A layer above reruns failed requests
 * with other pictures until they render or the candidates run out, and a last step reduces results
 * to a list of paths or one error. Workers share the source pictures, the progress counts and the
 * result slots, the last two under mutexes.
 */
#include "render/clip_pool.h"

#include <algorithm>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>

#include "core/paths.h"
#include "core/text.h"
#include "core/worker_pool.h"
#include "platform/platform.h"
#include "render/clip_cache.h"
#include "render/clip.h"
#include "render/work_picture.h"

namespace lm {

namespace {

unsigned processors() {
  const unsigned count = platform::cpu_count();
  return count == 0 ? 4 : count;
}

// Holds one unit's outcome; an empty `result` after the run means no worker stored one. A mutex
// cannot be moved, so a vector of these has to be created at its final size.
struct Slot {
  std::mutex mutex;
  std::optional<Result<std::string>> result;  // guarded by mutex
};

// Per-video counts of finished clips, and the row event after each one.
class Progress {
 public:
  Progress(const JobContext& job, const std::map<std::uint64_t, std::uint64_t>& needed)
      : job_(job), needed_(needed) {}

  void finished(const ClipJob& clip) {
    std::uint64_t done = 0;
    {
      // The lock covers just the count, so workers do not wait on one another while a row event is
      // sent. `done` is a local copy for that reason.
      std::lock_guard lock(mutex_);
      done = ++done_[clip.video_index];
    }
    const auto it = needed_.find(clip.video_index);
    // A video that is missing from the map, or listed with 0, counts as needing 1, which keeps the
    // division below from dividing by zero.
    const std::uint64_t need = (it == needed_.end() || it->second == 0) ? 1 : it->second;
    emit_row(job_, clip.video_index, clip.video_name, kRowMaking,
             "片段 " + std::to_string(done) + "/" + std::to_string(need),
             static_cast<double>(done) / static_cast<double>(need));
  }

 private:
  const JobContext& job_;
  const std::map<std::uint64_t, std::uint64_t>& needed_;
  std::mutex mutex_;
  std::map<std::uint64_t, std::uint64_t> done_;  // guarded by mutex_
};

}  // namespace

// With 16 cores the fallback is 6 for "gpu" and 4 for other kinds; with 1 core it is 1 for both,
// since 1 / 2 is raised to 1. An override that is absent, not UTF-8, not a number or 0 leaves the
// fallback. A valid one may exceed the 6 or 4 but not the core count: 99 on 8 cores gives 8.
unsigned clip_workers_for(const std::string& encoder_kind, unsigned processors,
                          const std::optional<std::string>& override_value) {
  const unsigned cores = processors == 0 ? 4 : processors;
  const unsigned fallback = encoder_kind == "gpu" ? std::min(cores, 6u)
                                                  : std::min(std::max(1u, cores / 2), 4u);
  const auto& raw = override_value;
  if (!raw || !is_valid_utf8(*raw)) return fallback;
  const auto value = parse_u64(trim(*raw));
  if (!value || *value == 0) return fallback;
  return static_cast<unsigned>(std::min<std::uint64_t>(cores, *value));
}

unsigned clip_workers(const std::string& encoder_kind) {
  return clip_workers_for(encoder_kind, platform::cpu_count(), platform::env("LUMERRA_CLIP_WORKERS"));
}

void log_clip_workers(const JobContext& job, const EncoderChoice& encoder, unsigned workers) {
  if (workers < 2) return;
  emit_detail(job, "info",
           "片段并发生成：" + std::to_string(workers) + " 路（" +
               (encoder.kind == "gpu" ? "GPU" : "CPU") + " 编码，可用核心 " +
               std::to_string(processors()) + "）");
}

std::vector<Result<std::string>> render_clips(const RenderSettings& settings,
                                              const std::vector<ClipJob>& jobs,
                                              std::uint32_t width, std::uint32_t height,
                                              const std::map<std::uint64_t, std::uint64_t>& needed) {
  if (jobs.empty()) return {};
  // One unit per distinct key, in order of first appearance.
  std::vector<std::size_t> unit_of(jobs.size());
  std::vector<std::size_t> first_request;
  std::unordered_map<std::string, std::size_t> unit_by_key;
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    // An existing key keeps its unit number, and the size passed in is the number a new key would
    // get. Keys A, B, A give first_request {0, 1} and unit_of {0, 1, 0}.
    auto [it, fresh] = unit_by_key.try_emplace(jobs[i].key, first_request.size());
    if (fresh) first_request.push_back(i);
    unit_of[i] = it->second;
  }
  const std::size_t units = first_request.size();
  std::vector<Slot> slots(units);
  Progress progress(settings.job, needed);
  // The units share their source pictures; each is made ahead of its first unit and goes after
  // its last.
  WorkPictures sources(settings, width, height);
  std::map<std::pair<std::string, bool>, std::size_t> last_use;
  for (std::size_t u = 0; u < units; ++u) {
    const ClipJob& clip = jobs[first_request[u]];
    // Later units overwrite earlier ones, so the highest unit index stays. Still and moving
    // effects on one picture are tracked apart.
    last_use[{clip.picture, is_still(clip.effect)}] = u;
  }
  const unsigned workers = clip_workers(settings.encoder.kind);

  run_on_workers(units, workers, [&](std::size_t u) {
    const ClipJob& clip = jobs[first_request[u]];
    // The unit this worker is likely to take next, when it must be painted: a cached clip
    // needs no picture.
    if (u + workers < units) {
      // With 4 workers unit 0 looks ahead to unit 4, so units 0 to 3 are not prefetched here and
      // the last 4 units look at nothing.
      const ClipJob& later = jobs[first_request[u + workers]];
      const std::string cached =
          clip_cache_path(settings, later.picture, width, height, later.duration, later.effect, later.place);
      if (!usable_media_file(cached)) sources.prefetch(later.picture, later.effect);
    }
    auto result = render_clip_cached(settings, clip.picture, width, height, clip.duration, clip.effect,
                                     clip.place, &sources);
    if (last_use.at({clip.picture, is_still(clip.effect)}) == u) sources.release(clip.picture, clip.effect);
    progress.finished(clip);
    // An ordinary failure still answers true, so one bad picture does not end the batch; only a
    // cancelled render answers false.
    const bool stop = !result && result.error().kind == ErrorKind::Cancelled;
    {
      std::lock_guard lock(slots[u].mutex);
      slots[u].result = std::move(result);
    }
    return !stop;
  });

  std::vector<Result<std::string>> results;
  results.reserve(jobs.size());
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    Slot& slot = slots[unit_of[i]];
    std::lock_guard lock(slot.mutex);
    if (!slot.result) {
      // The error is written into the slot, so every request sharing the unit reports the same
      // one.
      slot.result = settings.job.cancelled() ? cancelled() : fail("片段未生成");
    }
    // Copied, not moved: a later request may read the same slot.
    results.push_back(*slot.result);
  }
  return results;
}

namespace {

bool failed_clip(const Result<std::string>& result) {
  return !result && result.error().kind != ErrorKind::Cancelled;
}

}  // namespace

std::vector<Result<std::string>> render_clips_replacing(
    RenderSettings& settings, std::vector<ClipJob>& jobs, std::uint32_t width,
    std::uint32_t height, const std::map<std::uint64_t, std::uint64_t>& needed,
    const ReplacementPool& pool) {
  auto results = render_clips(settings, jobs, width, height, needed);
  std::set<std::string> failed;  // pictures that did not render, whatever the effect
  // The loop ends because each retry uses a picture outside `failed`, and a retry that fails adds
  // its picture there, so the candidates shrink every round.
  for (;;) {
    std::vector<std::size_t> retry;
    for (std::size_t i = 0; i < results.size(); ++i) {
      if (failed_clip(results[i])) {
        failed.insert(jobs[i].picture);
        retry.push_back(i);
      }
    }
    std::vector<std::string> candidates;
    for (const auto& picture : pool.pictures) {
      if (!failed.contains(picture)) candidates.push_back(picture);
    }
    // `below` needs at least one candidate, which this check ensures. Failures still left go back
    // to the caller as they are.
    if (retry.empty() || candidates.empty() || settings.job.cancelled()) return results;
    std::vector<ClipJob> again;
    for (const std::size_t i : retry) {
      ClipJob clip = jobs[i];
      clip.picture = candidates[settings.rng.below(candidates.size())];
      clip.effect = pool.draw_effect ? pool.draw_effect(settings.rng) : clip.effect;
      // The key has to follow the new picture and effect: render_clips merges by key, so a stale
      // one could hand two different replacements the same clip.
      clip.key = placed_request_key(settings, clip, width, height);
      emit_detail(settings.job, "warn",
               results[i].error().text + "，改用图片 " + file_name(clip.picture));
      again.push_back(std::move(clip));
    }
    const auto redone = render_clips(settings, again, width, height, needed);
    for (std::size_t k = 0; k < retry.size(); ++k) {
      // `again` and `redone` run parallel to `retry`, which maps position k back to the original
      // request.
      jobs[retry[k]] = again[k];
      results[retry[k]] = redone[k];
    }
  }
}

// Cancellation wins even over an earlier failure. Otherwise {ok, error A, error B} gives A, while
// a list with no success, or an empty one, gives the general message because that test comes
// first.
Result<std::vector<std::string>> video_clips(const std::vector<Result<std::string>>& results) {
  std::vector<std::string> clips;
  const Result<std::string>* first_failure = nullptr;
  for (const auto& result : results) {
    if (!result && result.error().kind == ErrorKind::Cancelled) return fail(result.error());
    if (result) {
      clips.push_back(*result);
    } else if (!first_failure) {
      first_failure = &result;
    }
  }
  if (clips.empty()) return fail(std::string("没有生成任何片段"));
  if (first_failure) return fail(first_failure->error());
  return clips;
}

}  // namespace lm
