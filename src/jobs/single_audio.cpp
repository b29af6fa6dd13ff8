/*
 * Makes videos whose length comes from audio tracks, in repeated passes over the whole track list.
 * run_audio_plans starts each pass, adds up its counts and decides whether another follows. A
 * fitMusic pass takes one track at a time: it plans segments, renders their clips, joins them and
 * lays the track. The other pass pairs each track with one picture, renders the still clips as a
 * batch, then adds the sound. Passes share the random generator and dedup set in SingleRun, and
 * with deleteUsed the picture folder itself carries state from one pass to the next.
 */
#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <optional>
#include <span>

#include "core/paths.h"
#include "core/text.h"
#include "core/worker_pool.h"
#include "jobs/material.h"
#include "jobs/single_plans.h"
#include "jobs/video_pipeline.h"
#include "media/probe.h"
#include "render/clip_pool.h"

namespace lm {
namespace {

// Passes count from 0 and the test comes after the pass, so at most 201 are made.
constexpr std::uint64_t kLastPass = 200;
const std::string kUsedUp = "图片已全部用尽（已移入「已用图片」），停止继续制作";

// A stop answers what the pass made so far, so the summary counts every output.
PassCounts stopped(PassCounts counts) {
  counts.cancelled = true;
  return counts;
}

OutputSteps output_steps(SingleRun& run) {
  // The result points into run.stickers, so run has to outlive it. A null pointer stands for a job
  // without stickers.
  return {.stickers = run.req.useSticker ? &run.stickers : nullptr,
          .sticker_warning = [](const VideoRow&, const std::string& error) {
            return "贴纸叠加失败，输出无水印版本：" + error;
          },
          .folder = normalize_path(run.req.outputDir)};
}

// With deleteUsed, every distinct picture of a placed video goes into "已用图片".
void move_used_pictures(const JobContext& ctx, const std::vector<std::string>& pictures) {
  std::vector<std::string> moved;
  for (const auto& picture : pictures) {
    // One picture may have served several clips; a second move would look for a file that is
    // already gone.
    if (std::find(moved.begin(), moved.end(), picture) != moved.end()) continue;
    moved.push_back(picture);
    if (auto to = move_used_picture(picture)) {
      emit_detail(ctx, "info", "已移走用过的图片：" + file_name(*to));
    } else {
      // Only a warning, as the video is already in place. A picture left in the folder can be
      // listed and drawn again in the next pass.
      emit_detail(ctx, "warn", "移走图片失败 " + file_name(picture) + "：" + to.error().text);
    }
  }
}

// One track's video as "fitMusic" planned it.
struct TrackVideo {
  VideoClips clips;
  double length = 0;  // the track's
};

// The track's segments (on its beats when asked) and transitions, each segment with a
// picture drawn from the pool (spent with deleteUsed). Errors: probe_duration's texts.
// Nothing, before the row is shown, when deleteUsed leaves fewer pictures than segments: a
// video is never shorter than its track, so it is not made at all.
Result<std::optional<TrackVideo>> plan_track_video(SingleRun& run, const std::string& track,
                                                   const VideoRow& row,
                                                   std::vector<std::string>& pool,
                                                   const std::vector<std::string>& pass_pictures,
                                                   std::uint32_t width, std::uint32_t height) {
  const auto& ctx = run.ctx;
  const auto& e = run.req.encode;
  auto& settings = run.settings;
  const std::string& name = row.name;
  const auto length = probe_duration(settings.ffprobe, track);
  if (!length) return fail(length.error());
  const std::string len2 = fixed(*length, 2);
  emit_detail(ctx, "info", "音频 " + name + "｜时长 " + len2 + "s｜目标视频长度 " + len2 + "s");
  const auto segments = cut_track(
      settings, track, *length, e.durMin, e.durMax, e.beatSync,
      [&ctx](std::size_t beats, std::size_t moved) {
        emit_detail(ctx, "info", "音乐卡点：检测到 " + std::to_string(beats) + " 个鼓点，" +
                                  std::to_string(moved) + " 个切点已对齐");
      },
      [&ctx, &name] { emit_detail(ctx, "warn", name + "：没检测到明显鼓点，按平均时长切分"); });
  // The lengths really used: a long track or the beats can move them outside durMin..durMax.
  const auto [shortest, longest] = std::minmax_element(segments.begin(), segments.end());
  emit_detail(ctx, "info", "将使用 " + std::to_string(segments.size()) + " 个片段拼成（每段 " +
                            fixed(segments.empty() ? 0.0 : *shortest, 2) + "~" +
                            fixed(segments.empty() ? 0.0 : *longest, 2) + "s）");
  // Stands before the row is emitted and before any draw: with 5 pictures left and 8 segments,
  // nothing is shown or spent.
  if (run.req.deleteUsed && pool.size() < segments.size()) return std::nullopt;
  // The loop below spends one picture per entry of lengths, while the check above counted
  // segments, so the two lists must agree in size or the pool could run dry.
  auto [plan, lengths] = plan_clip_lengths(settings, segments, e.transition, e.transitionSec);
  emit_row(ctx, row.index, name, kRowMaking, "准备 " + std::to_string(lengths.size()) + " 个片段", 0);

  std::vector<ClipJob> jobs;
  for (const double clip_length : lengths) {
    // The pool must not be empty here. Without deleteUsed it is never reduced, so one picture can
    // serve several clips.
    const std::size_t pick = settings.rng.below(pool.size());
    const std::string picture = pool[pick];
    // The name was copied out first, as the erase shifts the elements behind it. The pool belongs
    // to the whole pass, so later tracks cannot draw this picture either.
    if (run.req.deleteUsed) pool.erase(pool.begin() + static_cast<std::ptrdiff_t>(pick));
    const std::string effect = draw_effect(e, settings.rng);
    jobs.push_back({clip_request_key(picture, effect, clip_length, width, height), picture,
                    effect, clip_length, row.index, name, {}});
  }
  // Taken after the draws, so with deleteUsed only pictures not yet drawn can stand in for a bad
  // one; otherwise the whole list of the pass can.
  const std::vector<std::string> spare = run.req.deleteUsed ? pool : pass_pictures;
  // The effect callback keeps a reference to the options inside run, so run must outlive the
  // planned video.
  TrackVideo video{
      .clips = {.jobs = std::move(jobs),
                .transition = plan,
                .width = width,
                .height = height,
                .row = row.index,
                .spare = {spare, [&e](Rng& rng) { return draw_effect(e, rng); }},
                .decor = {}},
      .length = *length};
  set_video_fade(video.clips.decor, e.videoFade, settings.fps);
  return video;
}

SoundOptions sound_options(const EncodeOpts& e) {
  return {.fade = e.audioFade, .loudness = e.loudness};
}

// Renders the planned video, checks its plan against the dedup set, then joins it, lays the
// track, finishes it and moves its pictures. Only the cancel marker of the render is
// answered as an error; everything else is counted and reported on the row.
Status make_track_video(SingleRun& run, const OutputSteps& steps, TrackVideo& planned,
                        std::vector<std::string>& pool, const std::string& track,
                        const VideoRow& row, PassCounts& counts) {
  // Sticker and title go into the clips' decor, next to the fade set while planning, so both must
  // be added before render_video. An error from add_sticker is passed up and stops the pass,
  // whereas a title error costs only this video.
  if (auto marked = add_sticker(run.settings, steps, row, planned.clips.width, planned.clips.height,
                                planned.clips.decor);
      !marked) {
    return marked;
  }
  if (auto titled = add_title(run.titles, planned.clips.decor, picture_folder_name(run),
                              stem_or_output(track), planned.clips.width, planned.clips.height,
                              run.settings.fps);
      !titled) {
    // With deleteUsed the pictures drawn for this video are already out of the pool, but their
    // files were not moved, so the next pass can list them again.
    fail_video(run.ctx, counts, row, titled.error());
    return {};
  }
  auto rendered = render_video(run.settings, planned.clips);
  if (!rendered && rendered.error().kind == ErrorKind::Cancelled) return fail(rendered.error());
  if (!rendered) {
    fail_video(run.ctx, counts, row, rendered.error());
    return {};
  }
  // Replacements show other pictures: they count as used, and are spent with deleteUsed.
  std::vector<std::string> used, plan_list;
  for (const ClipJob& job : planned.clips.jobs) {
    used.push_back(job.picture);
    // An entry reads like "a.jpg#zoom-in#3.00". Lengths that agree to two decimals count as the
    // same plan.
    plan_list.push_back(job.picture + "#" + job.effect + "#" + fixed(job.duration, 2));
    // Changes nothing for pictures erased while planning. It matters for replacements, which came
    // from the spare copy and would still be in the pool for later tracks.
    if (run.req.deleteUsed) std::erase(pool, job.picture);
  }
  std::optional<std::string> signature;
  if (run.req.dedup) {
    signature = plan_signature(plan_list);
    // Tested only after rendering, because replacements can change the plan. A repeat is dropped
    // before the join, and its pictures are not moved.
    if (run.dedup.contains(*signature)) {
      ++counts.skipped;
      emit_row(run.ctx, row.index, row.name, kRowSkipped, "方案与之前重复", 1.0);
      return {};
    }
  }
  const Soundtrack sound{.track = track,
                         .length = planned.length,
                         .detail = "配乐 " + row.name,
                         .fraction = 0.95,
                         .prefix = "a_",
                         .degraded = {},
                         .options = sound_options(run.req.encode)};
  const auto placed = join_and_finish(run.settings, steps, planned.clips, std::move(*rendered),
                                      "m_", row.name, sound, stem_or_output(track), counts);
  // Only a placed video enters the dedup set and gives up its pictures, so a failed one does not
  // block the same plan later.
  if (!placed) return {};
  if (signature) run.dedup.insert(*signature);
  if (run.req.deleteUsed) move_used_pictures(run.ctx, used);
  return {};
}

Result<PassCounts> fit_music_pass(SingleRun& run, const std::vector<std::string>& tracks,
                                  const std::vector<std::string>& pass_pictures) {
  const auto& ctx = run.ctx;
  const auto [width, height] = output_size(run, pass_pictures);
  log_clip_workers(ctx, run.settings.encoder, clip_workers(run.settings.encoder.kind));
  const OutputSteps steps = output_steps(run);
  // One pool for all tracks of the pass: with deleteUsed each plan shrinks it, while pass_pictures
  // stays complete.
  std::vector<std::string> pool = pass_pictures;
  PassCounts counts;
  for (std::uint64_t index = 0; index < tracks.size(); ++index) {
    const std::string& track = tracks[index];
    const VideoRow row{index, file_name(track)};
    if (ctx.cancelled()) return stopped(counts);
    auto planned = plan_track_video(run, track, row, pool, pass_pictures, width, height);
    if (!planned) {
      fail_video(ctx, counts, row, planned.error());
      continue;
    }
    // The Result succeeded but holds no plan: too few pictures. The pass ends even if a later,
    // shorter track would need fewer, and used_up keeps run_audio_plans from starting another.
    if (!*planned) {
      emit_log(ctx, "warn", kUsedUp);
      counts.used_up = true;
      return counts;
    }
    if (!make_track_video(run, steps, **planned, pool, track, row, counts)) return stopped(counts);
  }
  return counts;
}

struct Pair {
  std::string track;
  std::string picture;
  // Stays 0.0 until probe_pairs stores the probed length or its error; match_audio_pass may then
  // shorten it to the limit.
  Result<double> length = 0.0;
};

void probe_pairs(const SingleRun& run, std::vector<Pair>& pairs) {
  // Each call writes only the element at its own index, and the vector keeps its size meanwhile,
  // so the workers need no lock.
  run_on_workers(pairs.size(), clip_workers(run.settings.encoder.kind), [&](std::size_t i) {
    pairs[i].length = probe_duration(run.settings.ffprobe, pairs[i].track, run.ctx.cancel);
    return true;
  }, run.ctx.cancel.get());
}

// Every track once, in random order, each with a picture (spent with deleteUsed, which
// stops the pairing when none is left). Nothing when the cancel flag stopped it.
std::optional<std::vector<Pair>> draw_pairs(SingleRun& run, const std::vector<std::string>& tracks,
                                            const std::vector<std::string>& pass_pictures) {
  auto& rng = run.settings.rng;
  std::vector<std::string> audio_pool = tracks;
  std::vector<std::string> picture_pool = pass_pictures;
  std::vector<Pair> pairs;
  while (pairs.size() < tracks.size()) {
    if (run.ctx.cancelled()) return std::nullopt;
    // The audio pool cannot be empty here: each round takes one track and either adds one pair or
    // leaves the loop.
    const std::size_t a = rng.below(audio_pool.size());
    const std::string track = audio_pool[a];
    audio_pool.erase(audio_pool.begin() + static_cast<std::ptrdiff_t>(a));
    // With 5 tracks and 3 pictures the fourth round ends the loop with 3 pairs, and two tracks get
    // no video in this pass. The test must precede the draw, which needs at least one picture.
    if (run.req.deleteUsed && picture_pool.empty()) {
      emit_log(run.ctx, "warn", kUsedUp);
      break;
    }
    const std::size_t p = rng.below(picture_pool.size());
    const std::string picture = picture_pool[p];
    if (run.req.deleteUsed) picture_pool.erase(picture_pool.begin() + static_cast<std::ptrdiff_t>(p));
    pairs.push_back({track, picture});
  }
  return pairs;
}

// The pair's still clip under its track, then the finishing steps. Only the cancel marker of
// the clip is answered as an error; everything else is counted and reported on the row.
Status make_pair_video(SingleRun& run, const OutputSteps& steps, const Pair& pair,
                       const Result<std::string>& clip, const VideoRow& row, PassCounts& counts) {
  const std::string track_name = file_name(pair.track);
  // The length is read without a test, because match_audio_pass makes clips only for pairs whose
  // probe succeeded.
  emit_row(run.ctx, row.index, row.name, kRowMaking,
           row.name + " + " + track_name + "｜" + fixed(*pair.length, 2) + "s｜无特效", 0.6);
  if (!clip && clip.error().kind == ErrorKind::Cancelled) return fail(clip.error());
  if (!clip) {
    fail_video(run.ctx, counts, row, clip.error());
    return {};
  }
  const Soundtrack sound{.track = pair.track,
                         .length = *pair.length,
                         .detail = "配乐 " + track_name,
                         .fraction = 0.9,
                         .prefix = "x_",
                         .degraded = {},
                         .options = sound_options(run.req.encode)};
  const auto muxed = lay_soundtrack(run.settings, row, *clip, false, sound);
  if (!muxed) {
    fail_video(run.ctx, counts, row, muxed.error());
    return {};
  }
  const auto placed = finish_video(run.settings, steps, row, *muxed, stem_or_output(pair.picture), counts);
  // After a failure the picture is not moved, so a later pass can list it again.
  if (placed && run.req.deleteUsed) move_used_pictures(run.ctx, {pair.picture});
  return {};
}

Result<PassCounts> match_audio_pass(SingleRun& run, const std::vector<std::string>& tracks,
                                    const std::vector<std::string>& pass_pictures) {
  const auto& ctx = run.ctx;
  const auto [width, height] = output_size(run, pass_pictures);
  log_clip_workers(ctx, run.settings.encoder, clip_workers(run.settings.encoder.kind));
  auto pairs = draw_pairs(run, tracks, pass_pictures);
  if (!pairs) return stopped({});
  probe_pairs(run, *pairs);

  const bool capped = run.req.limitLength && run.req.limitSeconds > 0;
  PassCounts counts;
  std::vector<ClipJob> jobs;
  // Maps a job's position to its pair's, which differ once a pair is left out: if pair 1 of 0, 1
  // and 2 fails its probe, the entries are 0 and 2.
  std::vector<std::size_t> job_pair;
  std::map<std::uint64_t, std::uint64_t> needed;
  const OutputSteps steps = output_steps(run);
  for (std::uint64_t i = 0; i < pairs->size(); ++i) {
    Pair& pair = (*pairs)[i];
    const VideoRow row{i, file_name(pair.picture)};
    if (!pair.length) {
      fail_video(ctx, counts, row, pair.length.error());
      continue;
    }
    // The limit only shortens: at 5 s a track of 180 s becomes 5 s and one of 3 s stays as it is.
    // Clip and soundtrack both take their length from here.
    if (capped && run.req.limitSeconds <= *pair.length) pair.length = run.req.limitSeconds;
    FrameDecor decor;
    set_video_fade(decor, run.req.encode.videoFade, run.settings.fps);
    if (!add_sticker(run.settings, steps, row, width, height, decor)) return stopped(counts);
    if (auto titled = add_title(run.titles, decor, picture_folder_name(run), stem_or_output(pair.picture),
                                width, height, run.settings.fps);
        !titled) {
      fail_video(ctx, counts, row, titled.error());
      continue;
    }
    needed[i] = 1;
    // The reference holds only until the next emplace_back, which may move the jobs, so it must
    // not be kept beyond this round.
    ClipJob& job = jobs.emplace_back(ClipJob{clip_request_key(pair.picture, "", *pair.length, width, height),
                                             pair.picture, "", *pair.length, i, row.name, {}});
    place_clips(run.settings, std::span(&job, 1), width, height, 0, std::move(decor));
    job_pair.push_back(i);
  }
  // Entry j of the results is read as the outcome of jobs[j], so jobs and job_pair must keep their
  // order from here on.
  const auto results = render_clips(run.settings, jobs, width, height, needed);

  for (std::size_t j = 0; j < jobs.size() && j < results.size(); ++j) {
    const std::uint64_t i = job_pair[j];
    const Pair& pair = (*pairs)[i];
    const VideoRow row{i, file_name(pair.picture)};
    if (!make_pair_video(run, steps, pair, results[j], row, counts)) {
      return stopped(counts);
    }
  }
  return counts;
}

// The pictures of a pass: the preparation's listing, or with deleteUsed after pass 0 what
// is left in the folder. Nothing when none is left (the used-up line is logged).
std::optional<std::vector<std::string>> pass_pictures(const SingleRun& run, std::uint64_t pass) {
  if (pass == 0 || !run.req.deleteUsed) return run.pictures;
  std::vector<std::string> pictures;
  // Read afresh, since used pictures were moved away. A failed listing leaves the list empty and
  // so ends the job like a used-up folder.
  if (auto listing = list_dir(normalize_path(run.req.imageDir))) {
    log_non_utf8(run.ctx, listing->non_utf8);
    pictures = std::move(listing->images);
  }
  if (pictures.empty()) {
    emit_log(run.ctx, "warn", kUsedUp);
    return std::nullopt;
  }
  emit_detail(run.ctx, "info", "剩余可用图片 " + std::to_string(pictures.size()) + " 张");
  return pictures;
}

}  // namespace

Result<JobStats> run_audio_plans(SingleRun& run) {
  const auto& ctx = run.ctx;
  const auto& req = run.req;
  auto listing = audio_folder(req.audioDir);
  if (!listing) return fail(listing.error());
  log_non_utf8(ctx, listing->non_utf8);
  // Listed once for all passes, so audio files added later are not picked up.
  const std::vector<std::string> tracks = std::move(listing->audios);
  emit_detail(ctx, "info", "识别到音频 " + std::to_string(tracks.size()) + " 个");
  // The target is compared only after a whole pass, so it can be exceeded: 4 tracks and a target
  // of 5 give 8 videos in two passes if all succeed.
  const std::uint64_t target = std::max<std::uint32_t>(req.targetCount, 1);
  const bool fit = req.plan == "fitMusic";

  JobStats stats;
  for (std::uint64_t pass = 0;; ++pass) {
    if (pass > 0) {
      emit_detail(ctx, "info", "第 " + std::to_string(pass + 1) + " 轮制作（目标 " +
                                std::to_string(target) + " 个，已完成 " +
                                std::to_string(stats.produced) + "）");
    }
    const auto pictures = pass_pictures(run, pass);
    if (!pictures) return stats;
    auto counts = fit ? fit_music_pass(run, tracks, *pictures) : match_audio_pass(run, tracks, *pictures);
    if (!counts) return fail(counts.error());
    // Added up before the cancel test, so videos finished before a stop are still reported.
    stats.produced += counts->produced;
    stats.failed += counts->failed;
    stats.skipped += counts->skipped;
    if (counts->cancelled || ctx.cancelled()) {
      stats.cancelled = true;
      return stats;
    }
    if (stats.produced >= target || counts->used_up) return stats;
    // A pass comes out empty when, for example, every track fails or repeats a known plan. Without
    // this stop the job could go on like that until the pass limit.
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
