#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>

#include "core/paths.h"
#include "core/text.h"
#include "core/worker_pool.h"
#include "jobs/single_plans.h"
#include "jobs/video_pipeline.h"
#include "media/probe.h"
#include "render/clip_pool.h"
#include "render/soundtrack.h"

namespace lm {
namespace {

constexpr std::uint64_t kLastPass = 200;
const std::string kUsedUp = "图片已全部用尽（已移入「已用图片」），停止继续制作";

// A stop answers what the pass made so far, so the summary counts every output.
PassCounts stopped(PassCounts counts) {
  counts.cancelled = true;
  return counts;
}

std::string temp_file(const SingleRun& run, const std::string& prefix) {
  return join_path(run.settings.temp_dir, prefix + random_token(6) + ".mp4");
}

void remove_file(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

void fail_row(const JobContext& ctx, PassCounts& counts, std::uint64_t row,
              const std::string& name, const std::string& error) {
  ++counts.failed;
  emit_row(ctx, row, name, "失败", error, 1.0);
  emit_log(ctx, "error", error);
}

std::string stem_or_output(const std::string& path) {
  const std::string stem = file_stem(path);
  return stem.empty() ? "output" : stem;
}

// Sticker, placing, dedup signature and moving the used pictures of one audio-plan video.
void finish_output(SingleRun& run, PassCounts& counts, std::string current,
                   std::uint32_t width, std::uint32_t height, std::uint64_t row,
                   const std::string& row_name, const std::string& stem,
                   const std::vector<std::string>& pictures,
                   const std::optional<std::string>& signature) {
  const auto& ctx = run.ctx;
  if (run.req.useSticker && !run.stickers.stickers.empty()) {
    auto stamped = stamp_sticker(run.settings, run.stickers, current, width, height, "s_", row);
    if (stamped.error) emit_log(ctx, "warn", "贴纸叠加失败，输出无水印版本：" + *stamped.error);
    current = stamped.file;
  }
  if (!deliver_output(ctx, current, normalize_path(run.req.outputDir), stem, row, row_name, true)) {
    ++counts.failed;
    return;
  }
  if (signature) run.dedup.insert(*signature);
  ++counts.produced;
  if (!run.req.deleteUsed) return;
  std::vector<std::string> moved;
  for (const auto& picture : pictures) {
    if (std::find(moved.begin(), moved.end(), picture) != moved.end()) continue;
    moved.push_back(picture);
    if (auto to = move_used_picture(picture)) {
      emit_log(ctx, "info", "已移走用过的图片：" + file_name(*to));
    } else {
      emit_log(ctx, "warn", "移走图片失败 " + file_name(picture) + "：" + to.error());
    }
  }
}

Result<PassCounts> fit_music_pass(SingleRun& run, const std::vector<std::string>& tracks,
                                  const std::vector<std::string>& pass_pictures) {
  const auto& ctx = run.ctx;
  const auto& e = run.req.encode;
  auto& settings = run.settings;
  const auto [width, height] = output_size(run, pass_pictures);
  log_clip_workers(ctx, settings.encoder, clip_workers(settings.encoder.kind));
  std::vector<std::string> pool = pass_pictures;
  PassCounts counts;

  for (std::uint64_t row = 0; row < tracks.size(); ++row) {
    const std::string& track = tracks[row];
    const std::string name = file_name(track);
    if (ctx.cancelled()) return stopped(counts);
    const auto length = probe_duration(settings.ffprobe, track);
    if (!length) {
      fail_row(ctx, counts, row, name, length.error());
      continue;
    }
    const std::string len2 = fixed(*length, 2);
    emit_log(ctx, "info", "音频 " + name + "｜时长 " + len2 + "s｜目标视频长度 " + len2 + "s");
    const auto segments = cut_track(
        settings, track, *length, e.durMin, e.durMax, e.beatSync,
        [&ctx](std::size_t beats, std::size_t moved) {
          emit_log(ctx, "info", "音乐卡点：检测到 " + std::to_string(beats) + " 个鼓点，" +
                                    std::to_string(moved) + " 个切点已对齐");
        },
        [&ctx, &name] { emit_log(ctx, "warn", name + "：没检测到明显鼓点，按平均时长切分"); });
    // The lengths really used: a long track or the beats can move them outside durMin..durMax.
    const auto [shortest, longest] = std::minmax_element(segments.begin(), segments.end());
    emit_log(ctx, "info", "将使用 " + std::to_string(segments.size()) + " 个片段拼成（每段 " +
                              fixed(segments.empty() ? 0.0 : *shortest, 2) + "~" +
                              fixed(segments.empty() ? 0.0 : *longest, 2) + "s）");
    auto [plan, lengths] = plan_clip_lengths(settings, segments, e.transition, e.transitionSec);
    emit_row(ctx, row, name, "制作中", "准备 " + std::to_string(lengths.size()) + " 个片段", 0);

    std::vector<ClipJob> jobs;
    std::vector<std::string> used, plan_list;
    for (const double clip_length : lengths) {
      if (run.req.deleteUsed && pool.empty()) {
        emit_log(ctx, "warn", kUsedUp);
        break;
      }
      const std::size_t pick = settings.rng.below(pool.size());
      const std::string picture = pool[pick];
      if (run.req.deleteUsed) pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(pick));
      const std::string effect = draw_effect(e, settings.rng);
      jobs.push_back({clip_request_key(picture, effect, clip_length, width, height), picture,
                      effect, clip_length, row, name});
    }
    const std::vector<std::string> spare = run.req.deleteUsed ? pool : pass_pictures;
    VideoClips video{.jobs = std::move(jobs),
                     .transition = plan,
                     .width = width,
                     .height = height,
                     .row = row,
                     .spare = {spare, [&e](Rng& rng) { return draw_effect(e, rng); }}};
    auto rendered = render_video(settings, video);
    if (!rendered && is_cancelled(rendered.error())) return stopped(counts);
    if (!rendered) {
      fail_row(ctx, counts, row, name, rendered.error());
      continue;
    }
    // Replacements show other pictures: they count as used, and are spent with deleteUsed.
    used.clear();
    plan_list.clear();
    for (const ClipJob& job : video.jobs) {
      used.push_back(job.picture);
      plan_list.push_back(job.picture + "#" + job.effect + "#" + fixed(job.duration, 2));
      if (run.req.deleteUsed) std::erase(pool, job.picture);
    }
    std::optional<std::string> signature;
    if (run.req.dedup) {
      signature = plan_signature(plan_list);
      if (run.dedup.contains(*signature)) {
        ++counts.skipped;
        emit_row(ctx, row, name, "跳过", "方案与之前重复", 1.0);
        continue;
      }
    }
    const std::string joined = temp_file(run, "m_");
    if (auto ok = join_video(settings, video, std::move(*rendered), joined); !ok) {
      fail_row(ctx, counts, row, name, ok.error());
      continue;
    }
    emit_row(ctx, row, name, "混音中", "配乐 " + name, 0.95);
    const std::string muxed = temp_file(run, "a_");
    auto ok = mux_audio(settings, joined, track, *length, muxed, row);
    remove_file(joined);
    if (!ok) {
      fail_row(ctx, counts, row, name, ok.error());
      continue;
    }
    finish_output(run, counts, muxed, width, height, row, name, stem_or_output(track), used,
                  signature);
  }
  return counts;
}

struct Pair {
  std::string track;
  std::string picture;
  Result<double> length = 0.0;
};

void probe_pairs(const SingleRun& run, std::vector<Pair>& pairs) {
  run_on_workers(pairs.size(), clip_workers(run.settings.encoder.kind), [&](std::size_t i) {
    pairs[i].length = probe_duration(run.settings.ffprobe, pairs[i].track, run.ctx.cancel);
    return true;
  }, run.ctx.cancel.get());
}

Result<PassCounts> match_audio_pass(SingleRun& run, const std::vector<std::string>& tracks,
                                    const std::vector<std::string>& pass_pictures) {
  const auto& ctx = run.ctx;
  auto& settings = run.settings;
  const auto [width, height] = output_size(run, pass_pictures);
  log_clip_workers(ctx, settings.encoder, clip_workers(settings.encoder.kind));
  std::vector<std::string> audio_pool = tracks;
  std::vector<std::string> picture_pool = pass_pictures;
  std::vector<Pair> pairs;
  while (pairs.size() < tracks.size()) {
    if (ctx.cancelled()) return stopped({});
    const std::size_t a = settings.rng.below(audio_pool.size());
    const std::string track = audio_pool[a];
    audio_pool.erase(audio_pool.begin() + static_cast<std::ptrdiff_t>(a));
    if (run.req.deleteUsed && picture_pool.empty()) {
      emit_log(ctx, "warn", kUsedUp);
      break;
    }
    const std::size_t p = settings.rng.below(picture_pool.size());
    const std::string picture = picture_pool[p];
    if (run.req.deleteUsed) picture_pool.erase(picture_pool.begin() + static_cast<std::ptrdiff_t>(p));
    pairs.push_back({track, picture});
  }
  probe_pairs(run, pairs);

  const bool capped = run.req.limitLength && run.req.limitSeconds > 0;
  PassCounts counts;
  std::vector<ClipJob> jobs;
  std::vector<std::size_t> job_pair;
  std::map<std::uint64_t, std::uint64_t> needed;
  for (std::uint64_t i = 0; i < pairs.size(); ++i) {
    Pair& pair = pairs[i];
    const std::string name = file_name(pair.picture);
    if (!pair.length) {
      fail_row(ctx, counts, i, name, pair.length.error());
      continue;
    }
    if (capped && run.req.limitSeconds <= *pair.length) pair.length = run.req.limitSeconds;
    needed[i] = 1;
    jobs.push_back({clip_request_key(pair.picture, "", *pair.length, width, height), pair.picture,
                    "", *pair.length, i, name});
    job_pair.push_back(i);
  }
  const auto results = render_clips(settings, jobs, width, height, needed);

  for (std::size_t j = 0; j < jobs.size() && j < results.size(); ++j) {
    const std::uint64_t i = job_pair[j];
    const Pair& pair = pairs[i];
    const std::string name = file_name(pair.picture);
    const std::string track_name = file_name(pair.track);
    emit_row(ctx, i, name, "制作中",
             name + " + " + track_name + "｜" + fixed(*pair.length, 2) + "s｜无特效", 0.6);
    const auto& clip = results[j];
    if (!clip && is_cancelled(clip.error())) return stopped(counts);
    if (!clip) {
      fail_row(ctx, counts, i, name, clip.error());
      continue;
    }
    emit_row(ctx, i, name, "混音中", "配乐 " + track_name, 0.9);
    const std::string muxed = temp_file(run, "x_");
    if (auto ok = mux_audio(settings, *clip, pair.track, *pair.length, muxed, i); !ok) {
      fail_row(ctx, counts, i, name, ok.error());
      continue;
    }
    finish_output(run, counts, muxed, width, height, i, name, stem_or_output(pair.picture),
                  {pair.picture}, std::nullopt);
  }
  return counts;
}

}  // namespace

Result<JobStats> run_audio_plans(SingleRun& run) {
  const auto& ctx = run.ctx;
  const auto& req = run.req;
  std::vector<std::string> tracks;
  if (auto listing = list_dir(normalize_path(req.audioDir))) {
    log_non_utf8(ctx, listing->non_utf8);
    tracks = std::move(listing->audios);
  }
  if (tracks.empty()) {
    return fail("音频目录没有可用音频（支持 " + join(audio_exts(), "/") + "）：" + req.audioDir);
  }
  emit_log(ctx, "info", "识别到音频 " + std::to_string(tracks.size()) + " 个");
  const std::uint64_t target = std::max<std::uint32_t>(req.targetCount, 1);
  const bool fit = req.plan == "fitMusic";

  JobStats stats;
  for (std::uint64_t pass = 0;; ++pass) {
    std::vector<std::string> pictures = run.pictures;
    if (pass > 0) {
      emit_log(ctx, "info", "第 " + std::to_string(pass + 1) + " 轮制作（目标 " +
                                std::to_string(target) + " 个，已完成 " +
                                std::to_string(stats.produced) + "）");
      if (req.deleteUsed) {
        pictures.clear();
        if (auto listing = list_dir(normalize_path(req.imageDir))) {
          log_non_utf8(ctx, listing->non_utf8);
          pictures = std::move(listing->images);
        }
        if (pictures.empty()) {
          emit_log(ctx, "warn", kUsedUp);
          return stats;
        }
        emit_log(ctx, "info", "剩余可用图片 " + std::to_string(pictures.size()) + " 张");
      }
    }
    auto counts = fit ? fit_music_pass(run, tracks, pictures) : match_audio_pass(run, tracks, pictures);
    if (!counts) return fail(counts.error());
    stats.produced += counts->produced;
    stats.failed += counts->failed;
    stats.skipped += counts->skipped;
    if (counts->cancelled || ctx.cancelled()) {
      stats.cancelled = true;
      return stats;
    }
    if (stats.produced >= target) return stats;
    if (counts->produced == 0) {
      emit_log(ctx, "warn", "本轮没有产出新的视频，停止继续制作");
      return stats;
    }
    if (pass == kLastPass) {
      emit_log(ctx, "warn", "已达到最大循环轮数，停止");
      return stats;
    }
  }
}

}  // namespace lm
