#pragma once
// The road every video of the video jobs takes: segments, beats, transitions, clips, join,
// soundtrack, sticker, placing. A job plans which pictures and lengths go in and words its
// own lines; the steps themselves are here, once. With transitions the pictures are rendered
// as bodies and seams and joined by stream copy; when that fails, as whole clips joined with
// the full transition chain, and from there plainly (join_clips). Runs on the job thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/job.h"
#include "core/result.h"
#include "hw/report.h"
#include "jobs/finishing.h"
#include "media/tools.h"
#include "render/clip_pool.h"
#include "render/decor.h"
#include "render/join.h"
#include "render/seams.h"
#include "render/settings.h"
#include "render/soundtrack.h"

namespace lm {

// The rendering settings of one job: its tools, encoder and request values (fps limited to
// 1..120), the clip cache, its temporary folder and a freshly seeded random state.
RenderSettings job_render_settings(const ToolPaths& tools, const EncoderChoice& encoder,
                                   const std::string& bitrate, std::uint32_t fps, double zoom,
                                   const std::string& temp_dir, const JobContext& job);

// The progress row one video reports on.
struct VideoRow {
  std::uint64_t index = 0;
  std::string name;
};
// A failed output: its row ends "失败" with the error at 1.0, the error is logged, counted.
void fail_video(const JobContext& job, JobStats& counts, const VideoRow& row,
                const Error& error);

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
  // Painted over every frame (sticker, title, fades); total_frames is filled in by rendering.
  FrameDecor decor;
};

// The picture fades in from black over its first `seconds` and out to black over its last,
// in whole frames at fps (0 seconds: no fade).
void set_video_fade(FrameDecor& decor, double seconds, std::uint32_t fps);

// What the render stage made: the seamed pieces, or the whole clips that rendered.
struct RenderedVideo {
  SeamedPieces pieces;
  std::vector<std::string> clips;
  bool empty() const { return pieces.files.empty() && clips.empty(); }
};

// Places the video's clips in it (place_clips, the decor included) and renders its pictures
// (progress on its row). A picture that fails is replaced from the spare pool (video.jobs
// then names the pictures really used); the video fails only when a planned clip cannot be
// made at all (video_clips's texts) or the job is stopped.
Result<RenderedVideo> render_video(RenderSettings& settings, VideoClips& video);
// Joins what render_video made into the output. Errors: join_clips's texts, the cancel marker.
Status join_video(RenderSettings& settings, VideoClips& video, RenderedVideo rendered,
                  const std::string& output);


// The sound laid under one video (mux_audio).
struct Soundtrack {
  std::string track;      // empty: the video stays silent and nothing is reported
  double length = 0;      // the video length handed to mux_audio
  std::string detail;     // the row's "混音中" detail
  double fraction = 0.9;  // the row's fraction while mixing
  std::string prefix;     // of the muxed temporary file
  // Empty: a failed mix fails the output. Otherwise the failure is logged (warn) as this text
  // + the error and the silent video goes on.
  std::string degraded;
  SoundOptions options;   // fades where the track is cut, loudness
};
// Lays the soundtrack under `video` and answers the file that is now current. With owns_video
// the video is an intermediate of this output: deleted once the sound is laid or the output
// failed. Errors: mux_audio's texts (the cancel marker included), for the caller to report.
Result<std::string> lay_soundtrack(const RenderSettings& settings, const VideoRow& row,
                                   const std::string& video, bool owns_video,
                                   const Soundtrack& sound);

// How every output of one job is marked and ends: an optional sticker painted into its
// frames, then the output folder.
struct OutputSteps {
  StickerPool* stickers = nullptr;  // nullptr or an empty pool: no sticker
  // The warn line of a sticker that could not be read (the output goes on without it).
  std::function<std::string(const VideoRow&, const std::string& error)> sticker_warning;
  std::string folder;               // the output folder, normalised
};
// Draws the output's sticker from the steps' pool, when there is one, and adds it to the
// decor its frames are painted with. Before the output's clips are made: the sticker is part
// of what they show. A sticker that cannot be read is left out with the steps' warning; only
// a stop is answered as an error.
Status add_sticker(const RenderSettings& settings, const OutputSteps& steps, const VideoRow& row,
                   std::uint32_t width, std::uint32_t height, FrameDecor& decor);
// Places `current` in the folder under the first free name of stem (deliver_output: the row
// and log lines of a finished or failed output). Counts produced or failed; answers the
// placed path.
Result<std::string> finish_video(const RenderSettings& settings, const OutputSteps& steps,
                                 const VideoRow& row, const std::string& current,
                                 const std::string& stem, JobStats& counts);
// From what render_video made to a placed output: join into a temporary file named by
// join_prefix, soundtrack, sticker, placing. Every failure is reported on the row and
// counted (the cancel marker included, so the job stops at its next test); answers the
// placed path.
Result<std::string> join_and_finish(RenderSettings& settings, const OutputSteps& steps,
                                    VideoClips& video, RenderedVideo rendered,
                                    const std::string& join_prefix, const std::string& name,
                                    const Soundtrack& sound, const std::string& stem,
                                    JobStats& counts);

}  // namespace lm
