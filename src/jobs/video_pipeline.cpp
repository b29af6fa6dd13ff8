#include "jobs/video_pipeline.h"

#include "render/clip_pool.h"
#include "render/seams.h"

namespace lm {

namespace {

const char kSeamsFailed[] = "接缝拼接失败，改用整段转场拼接：";

Result<RenderedVideo> render_whole_clips(const RenderSettings& settings, const VideoClips& video) {
  const auto results = render_clips(settings, video.jobs, video.width, video.height,
                                    {{video.row, video.jobs.size()}});
  RenderedVideo rendered;
  for (const auto& result : results) {
    if (result) {
      rendered.clips.push_back(*result);
    } else if (is_cancelled(result.error())) {
      return fail(std::string(kCancelled));
    } else {
      video.clip_failed(result.error());
    }
  }
  return rendered;
}

}  // namespace

Result<RenderedVideo> render_video(const RenderSettings& settings, const VideoClips& video) {
  if (video.transition && video.jobs.size() >= 2) {
    auto pieces =
        render_seamed_pieces(settings, video.jobs, video.width, video.height, *video.transition);
    if (pieces) return RenderedVideo{.pieces = std::move(*pieces), .clips = {}};
    if (is_cancelled(pieces.error())) return fail(pieces.error());
    emit_log(settings.job, "warn", kSeamsFailed + pieces.error());
  }
  return render_whole_clips(settings, video);
}

Status join_video(const RenderSettings& settings, const VideoClips& video, RenderedVideo rendered,
                  const std::string& output) {
  if (!rendered.pieces.files.empty() && video.transition) {
    log_transition_join(settings, video.jobs.size(), *video.transition);
    Status joined = join_pieces(settings, rendered.pieces, output);
    if (joined || is_cancelled(joined.error())) return joined;
    emit_log(settings.job, "warn", kSeamsFailed + joined.error());
    auto whole = render_whole_clips(settings, video);
    if (!whole) return fail(whole.error());
    rendered = std::move(*whole);
  }
  return join_clips(settings, rendered.clips, output, video.transition, video.row);
}

}  // namespace lm
