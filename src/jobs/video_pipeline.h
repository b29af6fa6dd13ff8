#pragma once
// The stretch every joined video of the video jobs shares: its planned clips become one silent
// file. With transitions the pictures are rendered as bodies and seams and joined by stream
// copy; when that fails, as whole clips joined with the full transition chain, and from there
// plainly (join_clips). Runs on the job thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "render/clip_pool.h"
#include "render/join.h"
#include "render/seams.h"
#include "render/settings.h"

namespace lm {

// A track's length cut into whole-frame segments of min..max seconds, moved onto the track's
// beats when asked. The job words the outcome itself: on_beats(beats found, cuts moved), or
// on_no_beats() when none were found.
std::vector<double> cut_track(RenderSettings& settings, const std::string& track, double length,
                              double min_seconds, double max_seconds, bool beat_sync,
                              const std::function<void(std::size_t, std::size_t)>& on_beats,
                              const std::function<void()>& on_no_beats);

// The transitions planned for a video's segments, and the clip lengths covering their overlaps.
struct ClipLengths {
  std::optional<TransitionPlan> transition;
  std::vector<double> lengths;
};
ClipLengths plan_clip_lengths(RenderSettings& settings, const std::vector<double>& segments,
                              const std::string& transition, double transition_seconds);

// One video as a job planned it.
struct VideoClips {
  std::vector<ClipJob> jobs;  // in playing order, lengths lengthened for the transitions
  std::optional<TransitionPlan> transition;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint64_t row = 0;
  // Where a clip that cannot be rendered takes its replacement picture from.
  ReplacementPool spare;
};

// What the render stage made: the seamed pieces, or the whole clips that rendered.
struct RenderedVideo {
  SeamedPieces pieces;
  std::vector<std::string> clips;
  bool empty() const { return pieces.files.empty() && clips.empty(); }
};

// Renders the video's pictures (progress on its row). A picture that fails is replaced from
// the spare pool (video.jobs then names the pictures really used); the video fails only when
// a planned clip cannot be made at all (video_clips's texts) or the job is stopped.
Result<RenderedVideo> render_video(RenderSettings& settings, VideoClips& video);
// Joins what render_video made into the output. Errors: join_clips's texts, the cancel marker.
Status join_video(RenderSettings& settings, VideoClips& video, RenderedVideo rendered,
                  const std::string& output);

}  // namespace lm
