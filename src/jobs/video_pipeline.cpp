#include "jobs/video_pipeline.h"

#include <algorithm>

#include "render/beats.h"
#include "render/clip_pool.h"
#include "render/seams.h"
#include "render/soundtrack.h"

namespace lm {

namespace {

const char kSeamsFailed[] = "接缝拼接失败，改用整段转场拼接：";

Result<RenderedVideo> render_whole_clips(RenderSettings& settings, VideoClips& video) {
  const auto results = render_clips_replacing(settings, video.jobs, video.width, video.height,
                                              {{video.row, video.jobs.size()}}, video.spare);
  auto clips = video_clips(results);
  if (!clips) return fail(clips.error());
  return RenderedVideo{.pieces = {}, .clips = std::move(*clips)};
}

}  // namespace

std::vector<double> cut_track(RenderSettings& settings, const std::string& track, double length,
                              double min_seconds, double max_seconds, bool beat_sync,
                              const std::function<void(std::size_t, std::size_t)>& on_beats,
                              const std::function<void()>& on_no_beats) {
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
  const double shortest =
      segments.empty() ? 0.0 : *std::min_element(segments.begin(), segments.end());
  ClipLengths out;
  out.transition =
      plan_transitions(settings, transition, segments.size(), transition_seconds, shortest);
  out.lengths = lengthen_for_transitions(segments, out.transition, settings.fps);
  return out;
}

Result<RenderedVideo> render_video(RenderSettings& settings, VideoClips& video) {
  if (video.transition && video.jobs.size() >= 2) {
    auto pieces =
        render_seamed_pieces(settings, video.jobs, video.width, video.height, *video.transition);
    if (pieces) return RenderedVideo{.pieces = std::move(*pieces), .clips = {}};
    if (pieces.error().kind == ErrorKind::Cancelled) return fail(pieces.error());
    emit_detail(settings.job, "warn", kSeamsFailed + pieces.error().text);
  }
  return render_whole_clips(settings, video);
}

Status join_video(RenderSettings& settings, VideoClips& video, RenderedVideo rendered,
                  const std::string& output) {
  if (!rendered.pieces.files.empty() && video.transition) {
    log_transition_join(settings, video.jobs.size(), *video.transition);
    Status joined = join_pieces(settings, rendered.pieces, output);
    if (joined || joined.error().kind == ErrorKind::Cancelled) return joined;
    emit_detail(settings.job, "warn", kSeamsFailed + joined.error().text);
    auto whole = render_whole_clips(settings, video);
    if (!whole) return fail(whole.error());
    rendered = std::move(*whole);
  }
  return join_clips(settings, rendered.clips, output, video.transition, video.row);
}

}  // namespace lm
