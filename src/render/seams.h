#pragma once
// A video with transitions at the cost of a cut. Every picture's body (the frames of its clip
// outside the transitions) and every seam (the overlapping frames of two neighbours' motion,
// blended by xfade) is painted and encoded once, in parallel on the clip workers and through
// the cache; the pieces are then joined by stream copy. No piece holds more than two pictures.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/result.h"
#include "render/clip.h"
#include "render/join.h"
#include "render/settings.h"

namespace lm {

// One piece of the video in playing order: a body of one clip, or the seam after clip `clip`.
struct Piece {
  bool seam = false;
  std::size_t clip = 0;   // the clip of a body; the left-hand clip of a seam
  FrameRange frames;      // of that clip (a seam also takes frames 0..count of the next clip)
};

// The pieces of clips with the given whole-clip frame counts overlapping by `overlap` frames:
// body 0, seam 0, body 1, …; a body without frames is left out. Error when a clip is shorter
// than its overlaps.
Result<std::vector<Piece>> seam_layout(const std::vector<std::int64_t>& clip_frames,
                                       std::int64_t overlap);

// The ffmpeg arguments of a seam (output last): its `count` frames arrive on the standard
// input as both sides stacked (FrameFeed::seam: `bands` frame heights of `pixel_format`),
// are split, blended by xfade and, with a third band, have the overlay layer laid on. A body
// is encoded with clip_args. Encoder arguments come from encoder_args, so every piece is
// encoded alike and the pieces share one SPS/PPS set; each piece is its own encode, so it
// starts on a keyframe with every encoder.
std::vector<std::string> seam_args(const RenderSettings& settings, std::uint32_t width,
                                   std::uint32_t height, std::int64_t count,
                                   const std::string& transition, int bands,
                                   const std::string& pixel_format, const std::string& output);

// Sets every clip's place in the video (its first frame, clips overlapping by `overlap`
// frames) and the decor they share, whose total_frames becomes the video's frame count; the
// clips' request keys take what the decor does to them. Answers the video's frame count.
std::int64_t place_clips(const RenderSettings& settings, std::span<ClipJob> clips,
                         std::uint32_t width, std::uint32_t height, std::int64_t overlap,
                         FrameDecor decor);

// The piece files of one video in playing order, and the video's frame count.
struct SeamedPieces {
  std::vector<std::string> files;
  std::int64_t frames = 0;
};

// Renders the pieces of one video's clips (playing order, lengths already lengthened for the
// plan, placed by place_clips) and answers their files in playing order. The row shows
// "片段 x/n" after every body, and its fraction follows the frames encoded so far, pieces
// still running included.
// Any failure answers its error text (a Cancelled error when stopped); finished pieces stay in
// the cache, no ".part" file stays behind.
Result<SeamedPieces> render_seamed_pieces(const RenderSettings& settings,
                                          const std::vector<ClipJob>& clips, std::uint32_t width,
                                          std::uint32_t height, const TransitionPlan& plan);

// Joins the pieces by the concat demuxer with stream copy (faststart) and checks that the
// result has exactly the video's frames. The list file lives in the job's temporary folder and
// is removed. On failure the output is removed, and so are the pieces' cache entries: one of
// them is damaged, and the next run renders them again.
Status join_pieces(const RenderSettings& settings, const SeamedPieces& pieces,
                   const std::string& output);

}  // namespace lm
