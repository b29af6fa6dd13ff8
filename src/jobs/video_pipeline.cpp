/*
 * Carries one planned video from a track length to a delivered file. The order matters: cut_track
 * and plan_clip_lengths settle the lengths, set_video_fade and add_sticker fill the decor, and
 * only then may render_video run, since it hands the decor to place_clips before any picture is
 * made. join_and_finish takes over from there. RenderSettings runs through the steps with the
 * tools, the random state and the job to report to. VideoClips must outlive the rendering, because
 * a failed join renders again from it.
 */
#include "jobs/video_pipeline.h"

#include <algorithm>

#include "core/paths.h"
#include "core/text.h"
#include "render/beats.h"
#include "render/clip_pool.h"
#include "render/seams.h"

namespace lm {

namespace {

const char kSeamsFailed[] = "接缝拼接失败，改用整段转场拼接：";

// The fallback shared by render_video and join_video. It relies on place_clips having gone over
// video.jobs already, so both callers reach it only after that step. The clips are made anew;
// nothing from a failed seamed try is reused.
Result<RenderedVideo> render_whole_clips(RenderSettings& settings, VideoClips& video) {
  const auto results = render_clips_replacing(settings, video.jobs, video.width, video.height,
                                              {{video.row, video.jobs.size()}}, video.spare);
  auto clips = video_clips(results);
  if (!clips) return fail(clips.error());
  return RenderedVideo{.pieces = {}, .clips = std::move(*clips)};
}

}  // namespace

RenderSettings job_render_settings(const ToolPaths& tools, const EncoderChoice& encoder,
                                   const std::string& bitrate, std::uint32_t fps, double zoom,
                                   const std::string& temp_dir, const JobContext& job) {
  RenderSettings s;
  s.ffmpeg = tools.ffmpeg;
  s.ffprobe = tools.ffprobe;
  s.encoder = encoder;
  s.bitrate = bitrate;
  // A requested 0 becomes 1 and 240 becomes 120, so the frame arithmetic built on these settings
  // never meets a rate of 0.
  s.fps = std::clamp<std::uint32_t>(fps, 1, 120);
  s.zoom = zoom;
  s.cache_dir = cache_dir();
  s.temp_dir = temp_dir;
  // Seeded once per job; the steps then draw from this one state in turn, which is why cut_track
  // and its neighbours take the settings by non-const reference.
  s.rng = Rng::seeded();
  s.job = job;
  return s;
}

void fail_video(const JobContext& job, JobStats& counts, const VideoRow& row,
                const Error& error) {
  ++counts.failed;
  emit_row(job, row.index, row.name, kRowFailed, error.text, 1.0);
  emit_detail(job, "error", error.text);
}

std::vector<double> cut_track(RenderSettings& settings, const std::string& track, double length,
                              double min_seconds, double max_seconds, bool beat_sync,
                              const std::function<void(std::size_t, std::size_t)>& on_beats,
                              const std::function<void()>& on_no_beats) {
  // The random cut is made first and kept as the answer for two cases: no beat sync wanted, or a
  // track in which no beats were found.
  auto segments = split_durations(length, min_seconds, max_seconds, settings.fps, settings.rng);
  if (!beat_sync) return segments;
  const auto beats = detect_beats(settings.ffmpeg, track);
  if (beats.empty()) {
    on_no_beats();
    return segments;
  }
  auto snapped = snap_to_beats(segments, beats, settings.fps);
  on_beats(beats.size(), snapped.moved);
  return std::move(snapped.lengths);
}

ClipLengths plan_clip_lengths(RenderSettings& settings, const std::vector<double>& segments,
                              const std::string& transition, double transition_seconds) {
  // The shortest segment is handed to the transition planner along with the wanted transition
  // length. An empty list needs its own case, because min_element would return end(), which must
  // not be dereferenced.
  const double shortest =
      segments.empty() ? 0.0 : *std::min_element(segments.begin(), segments.end());
  ClipLengths out;
  out.transition =
      plan_transitions(settings, transition, segments.size(), transition_seconds, shortest);
  // Lengthened only after planning, since the extra length depends on the plan; the segments
  // themselves stay as they were.
  out.lengths = lengthen_for_transitions(segments, out.transition, settings.fps);
  return out;
}

void set_video_fade(FrameDecor& decor, double seconds, std::uint32_t fps) {
  // For example 0.5 seconds at 30 fps gives 15 frames for each fade. Zero or negative seconds give
  // 0, which also clears a fade set earlier.
  const std::int64_t frames = seconds > 0 ? round_half_away(seconds * fps) : 0;
  decor.fade_in = frames;
  decor.fade_out = frames;
}

Result<RenderedVideo> render_video(RenderSettings& settings, VideoClips& video) {
  // A seam needs two neighbours, so a single clip goes the whole-clip way even when a transition
  // is planned.
  const bool seamed = video.transition && video.jobs.size() >= 2;
  // Has to come before both ways of rendering: the seamed try and its fallback work from the same
  // placed jobs. Without seams the overlap passed is 0 frames.
  place_clips(settings, video.jobs, video.width, video.height,
              seamed ? transition_frames(*video.transition, settings.fps) : 0, video.decor);
  if (seamed) {
    auto pieces =
        render_seamed_pieces(settings, video.jobs, video.width, video.height, *video.transition);
    if (pieces) return RenderedVideo{.pieces = std::move(*pieces), .clips = {}};
    // A stop must not fall through to the fallback, which would start rendering the whole video
    // again.
    if (pieces.error().kind == ErrorKind::Cancelled) return fail(pieces.error());
    emit_detail(settings.job, "warn", kSeamsFailed + pieces.error().text);
  }
  return render_whole_clips(settings, video);
}

Status join_video(RenderSettings& settings, VideoClips& video, RenderedVideo rendered,
                  const std::string& output) {
  // Pieces exist only when the seamed rendering succeeded; otherwise the whole clips go straight
  // to join_clips.
  if (!rendered.pieces.files.empty() && video.transition) {
    log_transition_join(settings, video.jobs.size(), *video.transition);
    Status joined = join_pieces(settings, rendered.pieces, output);
    // Success and a stop both end here; any other failure is worth a second rendering as whole
    // clips.
    if (joined || joined.error().kind == ErrorKind::Cancelled) return joined;
    emit_detail(settings.job, "warn", kSeamsFailed + joined.error().text);
    auto whole = render_whole_clips(settings, video);
    if (!whole) return fail(whole.error());
    // Replaces the pieces with the new clips, so the join below sees the same kind of input as a
    // video that never had seams.
    rendered = std::move(*whole);
  }
  return join_clips(settings, rendered.clips, output, video.transition, video.row);
}

Result<std::string> lay_soundtrack(const RenderSettings& settings, const VideoRow& row,
                                   const std::string& video, bool owns_video,
                                   const Soundtrack& sound) {
  if (sound.track.empty()) return video;
  emit_row(settings.job, row.index, row.name, kRowMixing, sound.detail, sound.fraction);
  // The mix goes to a file of its own, so the silent video is still intact if mixing fails and can
  // be carried on with.
  const std::string muxed = temp_video(settings, sound.prefix);
  const Status laid =
      mux_audio(settings, video, sound.track, sound.length, muxed, row.index, sound.options);
  if (laid) {
    // Deleted only now that the muxed file can take its place. Without ownership the input is left
    // for the caller.
    if (owns_video) discard_file(video);
    return muxed;
  }
  // Whatever a failed mix left behind is removed before deciding whether the output fails or goes
  // on silent.
  discard_file(muxed);
  if (sound.degraded.empty()) {
    if (owns_video) discard_file(video);
    return fail(laid.error());
  }
  emit_detail(settings.job, "warn", sound.degraded + laid.error().text);
  return video;
}

// A missing pool, an empty draw and an unreadable sticker all answer success with the decor
// unchanged, so callers need to handle only a stop.
Status add_sticker(const RenderSettings& settings, const OutputSteps& steps, const VideoRow& row,
                   std::uint32_t width, std::uint32_t height, FrameDecor& decor) {
  if (!steps.stickers) return {};
  const auto sticker = pick_sticker(*steps.stickers);
  if (!sticker) return {};
  auto overlay = sticker_overlay(settings, *sticker, width, height);
  if (overlay) {
    decor.overlays.push_back(std::move(*overlay));
    return {};
  }
  if (overlay.error().kind == ErrorKind::Cancelled) return fail(overlay.error());
  emit_detail(settings.job, "warn", steps.sticker_warning(row, overlay.error().text));
  return {};
}

Result<std::string> finish_video(const RenderSettings& settings, const OutputSteps& steps,
                                 const VideoRow& row, const std::string& current,
                                 const std::string& stem, JobStats& counts) {
  // Delivery does its own reporting on the row, so only the counter is touched here; calling
  // fail_video as well would count the failure twice.
  auto placed = deliver_output(settings.job, current, steps.folder, stem, row.index, row.name, true);
  placed ? ++counts.produced : ++counts.failed;
  return placed;
}

// Each failure is counted exactly once: join and sound errors through fail_video, delivery errors
// inside finish_video. Callers should therefore not count or report an error they get back.
Result<std::string> join_and_finish(RenderSettings& settings, const OutputSteps& steps,
                                    VideoClips& video, RenderedVideo rendered,
                                    const std::string& join_prefix, const std::string& name,
                                    const Soundtrack& sound, const std::string& stem,
                                    JobStats& counts) {
  const VideoRow row{video.row, name};
  const std::string joined = temp_video(settings, join_prefix);
  if (auto ok = join_video(settings, video, std::move(rendered), joined); !ok) {
    fail_video(settings.job, counts, row, ok.error());
    return fail(ok.error());
  }
  // The joined file is handed over as owned, so lay_soundtrack deletes it once it is replaced or
  // the mix fails the output.
  auto current = lay_soundtrack(settings, row, joined, true, sound);
  if (!current) {
    fail_video(settings.job, counts, row, current.error());
    return fail(current.error());
  }
  return finish_video(settings, steps, row, *current, stem, counts);
}

}  // namespace lm
