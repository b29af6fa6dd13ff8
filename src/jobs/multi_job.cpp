// One video per sub-folder of a material folder, timed by the sub-folder's own track or by a
// fixed time per picture, with optional background music and stickers.
#include <algorithm>
#include <optional>

#include "core/paths.h"
#include "core/text.h"
#include "jobs/bodies.h"
#include "jobs/finishing.h"
#include "jobs/material.h"
#include "jobs/single_plans.h"
#include "jobs/temp_folder.h"
#include "jobs/titles.h"
#include "jobs/video_pipeline.h"
#include "media/frame_side.h"
#include "media/probe.h"
#include "render/clip.h"
#include "render/clip_pool.h"

namespace lm {
namespace {

struct MultiRun {
  const MultiRequest& req;
  const JobContext& ctx;
  RenderSettings settings;
  std::string source;                // sourceDir normalised
  std::vector<std::string> library;  // background tracks
  StickerPool stickers;
  std::optional<JobTitles> titles;  // with a title option
  JobStats stats;
};

// What one sub-folder's video is made of, and the sound laid under it.
struct FolderPlan {
  std::vector<ClipJob> jobs;
  std::optional<TransitionPlan> transition;
  double sound_length = 0;  // the video length handed to mux_audio
};

std::pair<std::uint32_t, std::uint32_t> folder_size(const MultiRun& run,
                                                    const std::string& first_picture) {
  if (run.req.customSize) return {even_side(run.req.width), even_side(run.req.height)};
  return probe_image_size(run.settings.ffprobe, true, run.req.width, run.req.height, first_picture,
                          run.ctx);
}

// A random one of the six with randomEffect, else the still clip's empty effect.
std::string folder_effect(const MultiRun& run, Rng& rng) {
  if (!run.req.randomEffect) return "";
  return effects()[rng.below(effects().size())].id;
}

ClipJob clip_request(const std::string& picture, const std::string& effect, double length,
                     std::uint32_t width, std::uint32_t height, std::uint64_t row,
                     const std::string& name) {
  return {
      clip_request_key(picture, effect, length, width, height), picture, effect, length, row, name, {}};
}

// Way "audio": the track's length cut into whole-frame segments (on its beats when asked),
// each shown with a random picture of the sub-folder.
Result<FolderPlan> plan_audio_way(MultiRun& run, const std::vector<std::string>& pictures,
                                  const std::string& track, std::uint32_t width,
                                  std::uint32_t height, std::uint64_t row,
                                  const std::string& name) {
  auto& s = run.settings;
  const auto length = probe_duration(s.ffprobe, track);
  if (!length) return fail(length.error());
  const auto segments = cut_track(
      s, track, *length, run.req.imageSeconds, run.req.imageSeconds, run.req.beatSync,
      [&](std::size_t beats, std::size_t moved) {
        emit_detail(run.ctx, "info",
                 name + "：音乐卡点检测到 " + std::to_string(beats) + " 个鼓点，" +
                     std::to_string(moved) + " 个切点已对齐");
      },
      [&] { emit_detail(run.ctx, "warn", name + "：没检测到明显鼓点，按固定时长切分"); });
  auto [transition, lengths] =
      plan_clip_lengths(s, segments, run.req.transition, run.req.transitionSec);
  FolderPlan plan;
  plan.transition = std::move(transition);
  plan.sound_length = *length;
  for (const double clip_length : lengths) {
    const std::string& picture = pictures[s.rng.below(pictures.size())];
    plan.jobs.push_back(
        clip_request(picture, folder_effect(run, s.rng), clip_length, width, height, row, name));
  }
  return plan;
}

// Way "duration": every picture in list order for exactly imageSeconds.
FolderPlan plan_duration_way(MultiRun& run, const std::vector<std::string>& pictures,
                             std::uint32_t width, std::uint32_t height, std::uint64_t row,
                             const std::string& name) {
  auto& s = run.settings;
  const double seconds = run.req.imageSeconds;
  auto [transition, lengths] = plan_clip_lengths(
      s, std::vector<double>(pictures.size(), seconds), run.req.transition, run.req.transitionSec);
  FolderPlan plan;
  plan.transition = std::move(transition);
  plan.sound_length = static_cast<double>(pictures.size()) * seconds;
  for (std::size_t i = 0; i < pictures.size(); ++i) {
    plan.jobs.push_back(
        clip_request(pictures[i], folder_effect(run, s.rng), lengths[i], width, height, row, name));
  }
  return plan;
}

// The sound of a sub-folder's video: its own first track in mode "audio", else a background
// track drawn from the library when there is one, else none; with the row's suffix.
struct FolderSound {
  std::string track;
  bool own = false;
  std::string suffix;
};
FolderSound choose_sound(MultiRun& run, const DirListing& listing) {
  if (run.req.mode == "audio" && !listing.audios.empty()) {
    return {listing.audios.front(), true, "，音频 " + file_name(listing.audios.front())};
  }
  if (run.library.empty()) return {};
  return {run.library[run.settings.rng.below(run.library.size())], false, "，使用背景音乐"};
}

Soundtrack folder_soundtrack(const MultiRequest& req, const FolderSound& sound, double length,
                             const std::string& name) {
  if (sound.track.empty()) return {};
  return {.track = sound.track,
          .length = length,
          .detail = sound.own ? "合成音频" : "叠加背景音乐",
          .fraction = 0.9,
          .prefix = "ma_",
          .degraded = sound.own ? "" : name + " 加背景音乐失败，输出无音乐版本：",
          .options = {.fade = req.audioFade, .loudness = req.loudness}};
}

// Makes the video of one sub-folder. Only the cancel marker is answered as an error; every
// other problem is counted and reported on the sub-folder's row.
Status make_folder_video(MultiRun& run, const OutputSteps& steps, const VideoRow& row) {
  const auto& ctx = run.ctx;
  const std::string& name = row.name;
  auto listing = list_dir(join_path(run.source, name));
  if (!listing) {
    fail_video(ctx, run.stats, row, listing.error());
    return {};
  }
  log_non_utf8(ctx, listing->non_utf8);
  const std::vector<std::string>& pictures = listing->images;
  if (pictures.empty()) {
    ++run.stats.skipped;
    emit_row(ctx, row.index, name, kRowSkipped, "子目录内没有图片", 1.0);
    emit_detail(ctx, "warn", name + "：子目录内没有图片，跳过");
    return {};
  }
  const auto [width, height] = folder_size(run, pictures.front());
  const FolderSound sound = choose_sound(run, *listing);
  emit_row(ctx, row.index, name, kRowMaking,
           "图片 " + std::to_string(pictures.size()) + " 张" + sound.suffix + "｜" +
               std::to_string(width) + "x" + std::to_string(height),
           0);

  auto plan = sound.own
                  ? plan_audio_way(run, pictures, sound.track, width, height, row.index, name)
                  : Result<FolderPlan>(plan_duration_way(run, pictures, width, height, row.index, name));
  if (!plan) {
    fail_video(ctx, run.stats, row, plan.error());
    return {};
  }
  VideoClips video{.jobs = std::move(plan->jobs),
                   .transition = plan->transition,
                   .width = width,
                   .height = height,
                   .row = row.index,
                   .spare = {pictures, [&run](Rng& rng) { return folder_effect(run, rng); }},
                   .decor = {}};
  set_video_fade(video.decor, run.req.videoFade, run.settings.fps);
  if (auto marked = add_sticker(run.settings, steps, row, width, height, video.decor); !marked) return marked;
  // The title over the sticker; the sub-folder's name is also the output's stem.
  if (auto titled = add_title(run.titles, video.decor, name, name, width, height, run.settings.fps);
      !titled) {
    fail_video(ctx, run.stats, row, titled.error());
    return {};
  }
  auto rendered = render_video(run.settings, video);
  if (!rendered && rendered.error().kind == ErrorKind::Cancelled) return fail(rendered.error());
  if (!rendered) {
    fail_video(ctx, run.stats, row, rendered.error());
    return {};
  }
  join_and_finish(run.settings, steps, video, std::move(*rendered), "mm_", name,
                  folder_soundtrack(run.req, sound, plan->sound_length, name), name, run.stats);
  return {};
}

// The background tracks of musicDir, when asked for, with their log line.
std::vector<std::string> load_library(const MultiRequest& req, const JobContext& ctx) {
  std::vector<std::string> library;
  if (!req.useBgm || trim(req.musicDir).empty()) return library;
  // A missing or unreadable music folder counts as an empty one.
  if (auto listing = list_dir(normalize_path(req.musicDir))) {
    log_non_utf8(ctx, listing->non_utf8);
    library = std::move(listing->audios);
  }
  if (!library.empty()) {
    emit_detail(ctx, "info", "背景音乐库 " + std::to_string(library.size()) + " 首");
  } else {
    emit_log(ctx, "warn", "背景音乐目录里没有音频，本次不加背景音乐");
  }
  return library;
}

}  // namespace

Result<JobStats> run_multi_job(const MultiRequest& req, const JobContext& ctx,
                               const ToolPaths& tools, const EncoderChoice& encoder) {
  remove_dead_leftovers(normalize_path(req.outputDir));
  auto temp = make_job_temp_dir("multi");
  if (!temp) return fail("创建临时目录失败: " + temp.error().text);
  const ScopedTempFolder temp_guard(*temp);
  trim_clip_cache();

  MultiRun run{.req = req,
               .ctx = ctx,
               .settings = job_render_settings(tools, encoder, req.bitrate, req.fps, req.zoom,
                                               *temp, ctx),
               .source = normalize_path(req.sourceDir),
               .library = {},
               .stickers = {},
               .titles = {},
               .stats = {}};
  run.settings.fit = req.fit;
  std::vector<std::string> skipped_names;
  auto folders = source_subfolders(req.sourceDir, &skipped_names);
  if (!folders) return fail(folders.error());
  auto titles = JobTitles::prepare(req.title);
  if (!titles) return fail(titles.error());
  run.titles = std::move(*titles);
  emit_detail(ctx, "info", "素材目录：" + req.sourceDir);
  emit_detail(ctx, "info",
           "发现子目录 " + std::to_string(folders->size()) + " 个，每个子目录生成一个视频");
  log_non_utf8(ctx, skipped_names);
  log_clip_workers(ctx, encoder, clip_workers(encoder.kind));
  run.library = load_library(req, ctx);
  run.stickers = load_stickers(req.stickerDir);
  log_non_utf8(ctx, run.stickers.non_utf8);

  const OutputSteps steps{.stickers = req.useSticker ? &run.stickers : nullptr,
                          .sticker_warning =
                              [](const VideoRow& row, const std::string& error) {
                                return row.name + " 贴纸叠加失败：" + error;
                              },
                          .folder = normalize_path(req.outputDir)};
  // A stop answers the counts reached, like every job, so the summary names what was made.
  for (std::uint64_t index = 0; index < folders->size(); ++index) {
    if (ctx.cancelled() || !make_folder_video(run, steps, {index, (*folders)[index]})) {
      run.stats.cancelled = true;
      break;
    }
  }
  return run.stats;
}

}  // namespace lm
