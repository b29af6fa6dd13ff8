/*
 * Runs the images-to-video job: it prepares the state that the plans share in a SingleRun, then
 * hands that to the plan the request names. The preparation goes from the temporary folder through
 * settings, pictures and stickers to the titles, and a step that answers an error ends the job
 * before a plan starts. The fixed plan below makes separate videos from each picture. It builds
 * its whole clip list first, renders the list in one call, then matches results to jobs by index
 * and delivers them in that order.
 */
#include <algorithm>
#include <map>
#include <span>

#include "core/paths.h"
#include "core/text.h"
#include "jobs/bodies.h"
#include "jobs/material.h"
#include "jobs/single_plans.h"
#include "jobs/temp_folder.h"
#include "jobs/video_pipeline.h"
#include "media/probe.h"
#include "render/clip.h"
#include "render/clip_pool.h"
#include "render/seams.h"

namespace lm {

// Only the random case advances rng; "selected" and "none" leave it as it was.
std::string draw_effect(const EncodeOpts& encode, Rng& rng) {
  if (encode.effectMode == "selected") return encode.effect;
  if (encode.effectMode == "none") return "";
  return effects()[rng.below(effects().size())].id;
}

// The entries are joined in plan order, so the same entries in another order form another text to
// hash.
std::string plan_signature(const std::vector<std::string>& plan) {
  return hex16(fnv1a64(join(plan, "|")));
}

// With no pictures the probe gets an empty path, because front() on an empty vector is undefined.
std::pair<std::uint32_t, std::uint32_t> output_size(const SingleRun& run,
                                                    const std::vector<std::string>& pictures) {
  const auto& e = run.req.encode;
  return probe_image_size(run.settings.ffprobe, e.useImageSize, e.width, e.height,
                          pictures.empty() ? std::string() : pictures.front(), run.ctx);
}

std::string stem_or_output(const std::string& path) {
  const std::string stem = file_stem(path);
  return stem.empty() ? "output" : stem;
}

std::string picture_folder_name(const SingleRun& run) {
  return file_name(normalize_path(run.req.imageDir));
}

void log_non_utf8(const JobContext& ctx, const std::vector<std::string>& names) {
  if (const std::string line = non_utf8_warning(names); !line.empty()) emit_detail(ctx, "warn", line);
}

Result<JobStats> run_single_job(const SingleRequest& req, const JobContext& ctx,
                                const ToolPaths& tools, const EncoderChoice& encoder) {
  remove_dead_leftovers(normalize_path(req.outputDir));
  auto temp = make_job_temp_dir("single");
  if (!temp) return fail("创建临时目录失败: " + temp.error().text);
  // Needs its name: an unnamed object would remove the folder at the end of this statement.
  // Declared before run, it is destroyed after it, once the plan has delivered its files.
  ScopedTempFolder temp_guard(*temp);
  trim_clip_cache();

  const auto& e = req.encode;
  SingleRun run{.req = req,
                .ctx = ctx,
                .settings = job_render_settings(tools, encoder, e.bitrate, e.fps, e.zoom, *temp, ctx),
                .pictures = {},
                .stickers = {},
                .dedup = {},
                .titles = {}};
  // Raises a maximum below the minimum, so 5 to 3 becomes 5 to 5. run.req is a copy; req and e
  // keep the values as sent.
  run.req.encode.durMax = std::max(req.encode.durMin, req.encode.durMax);
  run.settings.fit = e.fit;

  // Judged at the start already; the folder may have changed since.
  auto listing = picture_folder(req.imageDir);
  if (!listing) return fail(listing.error());
  log_non_utf8(ctx, listing->non_utf8);
  run.pictures = std::move(listing->images);
  emit_detail(ctx, "info", "素材目录：" + req.imageDir);
  emit_detail(ctx, "info", "识别到图片 " + std::to_string(run.pictures.size()) + " 张");

  // Read even when stickers are switched off, so the names skipped here are logged either way.
  run.stickers = load_stickers(req.stickerDir);
  log_non_utf8(ctx, run.stickers.non_utf8);
  if (req.useSticker) {
    if (!run.stickers.stickers.empty()) {
      emit_detail(ctx, "info", "已载入贴纸素材，将在成品右下角叠加");
    } else {
      emit_log(ctx, "warn", "勾选了自动贴纸，但贴纸目录里没有 PNG，将不加贴纸");
    }
  }

  // The start prepared titles only to check them and dropped the result; this call makes the deck
  // that the job draws from.
  auto titles = JobTitles::prepare(req.title);
  if (!titles) return fail(titles.error());
  run.titles = std::move(*titles);

  // Without this check a misspelt plan would run as an audio plan, since the next line compares
  // with "fixed" alone.
  if (auto known = known_plan(req.plan); !known) return fail(known.error());
  return req.plan == "fixed" ? run_fixed_plan(run) : run_audio_plans(run);
}

// A failed title or render does not end the job: the loop goes on with the next video, and the
// function itself answers counts, not an error.
Result<JobStats> run_fixed_plan(SingleRun& run) {
  const auto& e = run.req.encode;
  const auto& ctx = run.ctx;
  // A reference, so the draws advance the generator kept in the settings and not a copy.
  auto& rng = run.settings.rng;
  if (!trim(e.transition).empty()) {
    emit_detail(ctx, "warn", "当前是「固定时长」模式（每张图各出一个成品，不拼接），转场不会生效");
  }
  if (e.beatSync) emit_log(ctx, "warn", "当前是「固定时长」模式，没有音频参与，音乐卡点不会生效");
  const auto [width, height] = output_size(run, run.pictures);
  emit_detail(ctx, "info", "输出尺寸 " + std::to_string(width) + "x" + std::to_string(height) +
                            "｜帧率 " + std::to_string(run.settings.fps) + "｜比特率 " + e.bitrate);

  JobStats stats;
  std::vector<ClipJob> jobs;
  // Clips queued per picture row. With four effects and one failed title the row holds 3.
  std::map<std::uint64_t, std::uint64_t> needed;
  for (std::uint64_t row = 0; row < run.pictures.size(); ++row) {
    if (ctx.cancelled()) {
      stats.cancelled = true;
      return stats;
    }
    const std::string& picture = run.pictures[row];
    std::vector<std::string> chosen;
    if (e.effectMode == "all") {
      for (const auto& effect : effects()) chosen.push_back(effect.id);
    } else {
      // Mode "none" adds an empty string, not nothing: the loop below must still run once to make
      // the clip.
      chosen.push_back(draw_effect(e, rng));
    }
    for (const auto& effect : chosen) {
      // Drawn anew for each clip. From 3 to 5 with a fraction of 0.25 gives 3.5; equal bounds give
      // the minimum without a draw.
      const double length =
          e.durMax <= e.durMin ? e.durMin : e.durMin + rng.fraction() * (e.durMax - e.durMin);
      ClipJob job{clip_request_key(picture, effect, length, width, height), picture, effect,
                  length, row, file_name(picture), {}};
      // Every clip is an output of its own, with a title of its own.
      FrameDecor decor;
      set_video_fade(decor, e.videoFade, run.settings.fps);
      if (auto titled = add_title(run.titles, decor, picture_folder_name(run), stem_or_output(picture),
                                  width, height, run.settings.fps);
          !titled) {
        // Given up before it joins jobs and needed, so rendering and delivery do not see it.
        fail_video(ctx, stats, {row, job.video_name}, titled.error());
        continue;
      }
      // Must come before the move into jobs, which leaves this local clip emptied.
      if (!decor.empty()) place_clips(run.settings, std::span(&job, 1), width, height, 0, std::move(decor));
      jobs.push_back(std::move(job));
      ++needed[row];
    }
  }
  // Not more workers than clips, and the clip count is taken as at least 1: three clips under a
  // limit of 8 give 3, none gives 1.
  const auto workers = std::min<unsigned>(std::max<std::size_t>(jobs.size(), 1),
                                          clip_workers(run.settings.encoder.kind));
  log_clip_workers(ctx, run.settings.encoder, workers);
  const auto results = render_clips(run.settings, jobs, width, height, needed);

  for (std::size_t i = 0; i < jobs.size() && i < results.size(); ++i) {
    const ClipJob& job = jobs[i];
    const std::string stem = stem_or_output(job.picture);
    const int position = effect_index(job.effect);
    // The effect's index keeps one picture's outputs apart: cat.jpg with effect 2 becomes cat_2,
    // and an effect not in the list gives plain cat.
    const std::string name = position >= 0 ? stem + "_" + std::to_string(position) : stem;
    const auto& result = results[i];
    // Tested before the general failure, so a stop is not counted as a failed video.
    if (!result && result.error().kind == ErrorKind::Cancelled) {
      stats.cancelled = true;  // what was placed before the stop still counts
      return stats;
    }
    if (!result) {
      ++stats.failed;
      emit_row(ctx, job.video_index, job.video_name, kRowFailed, result.error().text, 1.0);
      emit_detail(ctx, "error", result.error().text);
      continue;
    }
    const auto placed = deliver_output(ctx, *result, normalize_path(run.req.outputDir), name,
                                       job.video_index, job.video_name);
    placed ? ++stats.produced : ++stats.failed;
  }
  return stats;
}

}  // namespace lm
