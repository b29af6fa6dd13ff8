// One video per sub-folder of a material folder, timed by the sub-folder's own track or by a
// fixed time per picture, with optional background music and stickers.
#include <algorithm>
#include <filesystem>
#include <optional>

#include "core/paths.h"
#include "core/text.h"
#include "jobs/bodies.h"
#include "jobs/finishing.h"
#include "jobs/single_plans.h"
#include "jobs/temp_folder.h"
#include "jobs/video_pipeline.h"
#include "media/probe.h"
#include "render/clip.h"
#include "render/clip_pool.h"
#include "render/soundtrack.h"

namespace lm {
namespace {

struct MultiRun {
  const MultiRequest& req;
  const JobContext& ctx;
  RenderSettings settings;
  std::string source;                // sourceDir normalised
  std::vector<std::string> library;  // background tracks
  StickerPool stickers;
  JobStats stats;
};

// What one sub-folder's video is made of, and the sound laid under it.
struct FolderPlan {
  std::vector<ClipJob> jobs;
  std::optional<TransitionPlan> transition;
  double sound_length = 0;  // the video length handed to mux_audio
};

std::string temp_file(const MultiRun& run, const std::string& prefix) {
  return join_path(run.settings.temp_dir, prefix + random_token(6) + ".mp4");
}

void remove_file(const std::string& path) {
  std::error_code ec;
  std::filesystem::remove(path, ec);
}

void fail_row(MultiRun& run, std::uint64_t row, const std::string& name, const std::string& error) {
  ++run.stats.failed;
  emit_row(run.ctx, row, name, kRowFailed, error, 1.0);
  emit_detail(run.ctx, "error", error);
}

std::uint32_t even_at_least_2(std::uint32_t value) {
  return std::max<std::uint32_t>(value & ~1u, 2);
}

std::pair<std::uint32_t, std::uint32_t> folder_size(const MultiRun& run,
                                                    const std::string& first_picture) {
  if (run.req.customSize) return {even_at_least_2(run.req.width), even_at_least_2(run.req.height)};
  return probe_image_size(run.settings.ffprobe, true, run.req.width, run.req.height, first_picture,
                          run.ctx);
}

std::string folder_effect(MultiRun& run) {
  if (!run.req.randomEffect) return "";
  return effects()[run.settings.rng.below(effects().size())].id;
}

ClipJob clip_request(const std::string& picture, const std::string& effect, double length,
                     std::uint32_t width, std::uint32_t height, std::uint64_t row,
                     const std::string& name) {
  return {
      clip_request_key(picture, effect, length, width, height), picture, effect, length, row, name};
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
        clip_request(picture, folder_effect(run), clip_length, width, height, row, name));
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
        clip_request(pictures[i], folder_effect(run), lengths[i], width, height, row, name));
  }
  return plan;
}

// Lays the sound under the joined video and answers the file that is now current, or nothing
// when the sub-folder failed (already counted and reported).
std::optional<std::string> lay_sound(MultiRun& run, const std::string& joined,
                                     const std::string& track, bool own_track, double length,
                                     std::uint64_t row, const std::string& name) {
  if (track.empty()) return joined;
  emit_row(run.ctx, row, name, kRowMixing, own_track ? "合成音频" : "叠加背景音乐", 0.9);
  const std::string muxed = temp_file(run, "ma_");
  const Status laid = mux_audio(run.settings, joined, track, length, muxed, row);
  if (laid) {
    remove_file(joined);
    return muxed;
  }
  remove_file(muxed);
  if (own_track) {
    remove_file(joined);
    fail_row(run, row, name, laid.error().text);
    return std::nullopt;
  }
  emit_detail(run.ctx, "warn", name + " 加背景音乐失败，输出无音乐版本：" + laid.error().text);
  return joined;
}

// Makes the video of one sub-folder. Only the cancel marker is answered as an error; every
// other problem is counted and reported on the sub-folder's row.
Status make_folder_video(MultiRun& run, std::uint64_t row, const std::string& name) {
  const auto& ctx = run.ctx;
  auto listing = list_dir(join_path(run.source, name));
  if (!listing) {
    fail_row(run, row, name, listing.error().text);
    return {};
  }
  log_non_utf8(ctx, listing->non_utf8);
  const std::vector<std::string>& pictures = listing->images;
  if (pictures.empty()) {
    ++run.stats.skipped;
    emit_row(ctx, row, name, kRowSkipped, "子目录内没有图片", 1.0);
    emit_detail(ctx, "warn", name + "：子目录内没有图片，跳过");
    return {};
  }
  const auto [width, height] = folder_size(run, pictures.front());

  const bool own_track = run.req.mode == "audio" && !listing->audios.empty();
  std::string track;
  std::string suffix;
  if (own_track) {
    track = listing->audios.front();
    suffix = "，音频 " + file_name(track);
  } else if (!run.library.empty()) {
    track = run.library[run.settings.rng.below(run.library.size())];
    suffix = "，使用背景音乐";
  }
  emit_row(ctx, row, name, kRowMaking,
           "图片 " + std::to_string(pictures.size()) + " 张" + suffix + "｜" +
               std::to_string(width) + "x" + std::to_string(height),
           0);

  FolderPlan plan;
  if (own_track) {
    auto planned = plan_audio_way(run, pictures, track, width, height, row, name);
    if (!planned) {
      fail_row(run, row, name, planned.error().text);
      return {};
    }
    plan = std::move(*planned);
  } else {
    plan = plan_duration_way(run, pictures, width, height, row, name);
  }

  VideoClips video{.jobs = std::move(plan.jobs),
                   .transition = plan.transition,
                   .width = width,
                   .height = height,
                   .row = row,
                   .spare = {pictures, [&run](Rng& rng) {
                               return run.req.randomEffect ? effects()[rng.below(effects().size())].id
                                                           : std::string();
                             }}};
  auto rendered = render_video(run.settings, video);
  if (!rendered && rendered.error().kind == ErrorKind::Cancelled) return fail(rendered.error());
  if (!rendered) {
    fail_row(run, row, name, rendered.error().text);
    return {};
  }

  const std::string joined = temp_file(run, "mm_");
  if (auto ok = join_video(run.settings, video, std::move(*rendered), joined); !ok) {
    fail_row(run, row, name, ok.error().text);
    return {};
  }
  auto current = lay_sound(run, joined, track, own_track, plan.sound_length, row, name);
  if (!current) return {};

  if (run.req.useSticker && !run.stickers.stickers.empty()) {
    auto stamped = stamp_sticker(run.settings, run.stickers, *current, width, height, "ms_", row);
    if (stamped.error) emit_detail(ctx, "warn", name + " 贴纸叠加失败：" + *stamped.error);
    current = stamped.file;
  }
  const auto placed =
      deliver_output(ctx, *current, normalize_path(run.req.outputDir), name, row, name, true);
  placed ? ++run.stats.produced : ++run.stats.failed;
  return {};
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
               .settings = {},
               .source = normalize_path(req.sourceDir),
               .library = {},
               .stickers = {},
               .stats = {}};
  auto& s = run.settings;
  s.ffmpeg = tools.ffmpeg;
  s.ffprobe = tools.ffprobe;
  s.encoder = encoder;
  s.bitrate = req.bitrate;
  s.fps = std::clamp<std::uint32_t>(req.fps, 1, 120);
  s.zoom = req.zoom;
  s.cache_dir = cache_dir();
  s.temp_dir = *temp;
  s.rng = Rng::seeded();
  s.job = ctx;

  std::vector<std::string> skipped_names;
  auto folders = list_subdirs(run.source, &skipped_names);
  if (!folders) return fail(folders.error());
  if (folders->empty()) return fail("素材目录下没有子文件夹，无法制作：" + req.sourceDir);
  emit_detail(ctx, "info", "素材目录：" + req.sourceDir);
  emit_detail(ctx, "info",
           "发现子目录 " + std::to_string(folders->size()) + " 个，每个子目录生成一个视频");
  log_non_utf8(ctx, skipped_names);
  log_clip_workers(ctx, encoder, clip_workers(encoder.kind));

  if (req.useBgm && !trim(req.musicDir).empty()) {
    // A missing or unreadable music folder counts as an empty one.
    if (auto listing = list_dir(normalize_path(req.musicDir))) {
      log_non_utf8(ctx, listing->non_utf8);
      run.library = std::move(listing->audios);
    }
    if (!run.library.empty()) {
      emit_detail(ctx, "info", "背景音乐库 " + std::to_string(run.library.size()) + " 首");
    } else {
      emit_log(ctx, "warn", "背景音乐目录里没有音频，本次不加背景音乐");
    }
  }
  run.stickers = load_stickers(req.stickerDir);
  log_non_utf8(ctx, run.stickers.non_utf8);

  // A stop answers the counts reached, like every job, so the summary names what was made.
  for (std::uint64_t row = 0; row < folders->size(); ++row) {
    if (ctx.cancelled() || !make_folder_video(run, row, (*folders)[row])) {
      run.stats.cancelled = true;
      break;
    }
  }
  return run.stats;
}

}  // namespace lm
