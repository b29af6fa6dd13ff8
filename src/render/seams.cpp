#include "render/seams.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>

#include "core/paths.h"
#include "core/text.h"
#include "core/worker_pool.h"
#include "media/file_arg.h"
#include "media/probe.h"
#include "media/runner.h"
#include "platform/files.h"
#include "platform/native_path.h"
#include "platform/platform.h"
#include "render/clip_cache.h"
#include "render/clip_pool.h"
#include "render/colour.h"
#include "render/frame_feed.h"
#include "render/work_picture.h"

namespace lm {

namespace fs = std::filesystem;

namespace {

std::uint32_t rate_of(const RenderSettings& settings) {
  return std::clamp<std::uint32_t>(settings.fps, 1, 120);
}

std::int64_t clip_frames(const RenderSettings& settings, const ClipJob& clip, std::uint32_t width,
                         std::uint32_t height) {
  return clip_numbers(width, height, settings.fps, settings.zoom, clip.duration).frames;
}

FeedSide side_of(const RenderSettings& settings, const ClipJob& clip, std::uint32_t width,
                 std::uint32_t height, const Planes& source, std::int64_t first) {
  const ClipNumbers n = clip_numbers(width, height, settings.fps, settings.zoom, clip.duration);
  return {&source, clip_view_path(n, clip.effect), first};
}

// The place of frame `first` of a clip in its video.
VideoPlace place_at(const ClipJob& clip, std::int64_t first) {
  VideoPlace place = clip.place;
  place.first_frame += first;
  return place;
}

using PieceEncode = std::function<Status(const std::string&)>;

// Looks the piece up in the cache (checked and pinned as clips are), else renders it into its
// own locked ".part" file and stores that as the entry (another instance may render the same
// entry at the same time).
Result<std::string> cached_piece(const RenderSettings& settings, const std::string& name,
                                 std::int64_t frames, const PieceEncode& encode) {
  if (settings.job.cancelled()) return cancelled();
  std::error_code ec;
  // A failure shows up when the piece is written.
  fs::create_directories(platform::native_path(settings.cache_dir), ec);
  const std::string path = join_path(settings.cache_dir, name);
  const double seconds = static_cast<double>(frames) / rate_of(settings);
  if (auto reused = reuse_cache_entry(settings, path, seconds)) return *reused;
  auto part = platform::OwnedFile::create(settings.cache_dir, name + ".", ".part");
  if (!part) return fail(ErrorKind::Io, "片段写入缓存失败: " + part.error().text);
  Status rendered = encode(part->path());
  if (rendered && !usable_media_file(part->path())) rendered = fail("ffmpeg 未产出有效文件");
  if (!rendered) {
    part->discard();
    return fail(rendered.error());
  }
  auto stored = store_cache_entry(settings, part->path(), path);
  if (!stored) part->discard();
  return stored;
}

// The cache name of a piece: what it shows, where in its video, and (for a seam) its blend.
std::string piece_name(const std::vector<ClipJob>& clips, const std::vector<std::string>& keys,
                       const TransitionPlan& plan, const Piece& p) {
  const VideoPlace place = place_at(clips[p.clip], p.frames.first);
  if (!p.seam) {
    return body_cache_name(body_cache_key(keys[p.clip], p.frames.first, p.frames.count) +
                           place.key(p.frames.count));
  }
  return seam_cache_name(seam_cache_key(keys[p.clip], p.frames.first, keys[p.clip + 1], p.frames.count,
                                        plan.ids[p.clip]) +
                         place.key(p.frames.count));
}

// Reports the fraction of one piece encoded so far.
using PieceProgress = std::function<void(double)>;

Result<std::string> render_body(const RenderSettings& settings, const ClipJob& clip, const std::string& name,
                                std::uint32_t width, std::uint32_t height, const Piece& p,
                                WorkPictures& work, const PieceProgress& progress) {
  return cached_piece(settings, name, p.frames.count, [&](const std::string& out) -> Status {
    auto source = work.load(clip.picture, clip.effect);
    if (!source) return fail(source.error());
    const ClipNumbers n = clip_numbers(width, height, settings.fps, settings.zoom, clip.duration);
    FrameFeed feed = FrameFeed::body(side_of(settings, clip, width, height, *source, p.frames.first),
                                     n.width, n.height, p.frames.count, place_at(clip, p.frames.first));
    return encode_feed(settings, feed, clip_args(settings, n.width, n.height, p.frames.count, out),
                       static_cast<double>(p.frames.count) / n.fps, -1, progress);
  });
}

Result<std::string> render_seam(const RenderSettings& settings, const std::vector<ClipJob>& clips,
                                const std::string& name, std::uint32_t width, std::uint32_t height,
                                const TransitionPlan& plan, const Piece& p, WorkPictures& work,
                                const PieceProgress& progress) {
  const ClipJob &left = clips[p.clip], &right = clips[p.clip + 1];
  return cached_piece(settings, name, p.frames.count, [&](const std::string& out) -> Status {
    auto from = work.load(left.picture, left.effect);
    if (!from) return fail(from.error());
    auto to = work.load(right.picture, right.effect);
    if (!to) return fail(to.error());
    const ClipNumbers n = clip_numbers(width, height, settings.fps, settings.zoom, left.duration);
    FrameFeed feed = FrameFeed::seam(side_of(settings, left, width, height, *from, p.frames.first),
                                     side_of(settings, right, width, height, *to, 0), n.width, n.height,
                                     p.frames.count, place_at(left, p.frames.first));
    return encode_feed(settings, feed,
                       seam_args(settings, n.width, n.height, p.frames.count, plan.ids[p.clip],
                                 feed.bands(), feed.pixel_format(), out),
                       static_cast<double>(p.frames.count) / n.fps, -1, progress);
  });
}

// The share of a video's frames made so far, from every piece's own progress, on the row of
// the video: one long video shows its bar move, and the page its time left, from the start.
class FramesMade {
 public:
  FramesMade(const JobContext& job, const ClipJob& row, const std::vector<Piece>& pieces)
      : job_(job), row_(row), pieces_(pieces), done_(pieces.size(), 0.0) {
    for (const Piece& p : pieces) total_ += static_cast<double>(p.frames.count);
  }

  // Records that much of one piece; answers the video's share, and reports it when it grew
  // by a visible step.
  double advance(std::size_t piece, double fraction) {
    double share = 0;
    {
      std::lock_guard lock(mutex_);
      done_[piece] = std::max(done_[piece], std::clamp(fraction, 0.0, 1.0));
      for (std::size_t i = 0; i < pieces_.size(); ++i)
        share += done_[i] * static_cast<double>(pieces_[i].frames.count);
      share = total_ > 0 ? share / total_ : 0.0;
      if (share < shown_ + kStep) return share;
      shown_ = share;
    }
    emit_progress(job_, row_.video_index, share);
    return share;
  }

 private:
  static constexpr double kStep = 0.005;
  const JobContext& job_;
  const ClipJob& row_;
  const std::vector<Piece>& pieces_;
  double total_ = 0;
  std::mutex mutex_;
  std::vector<double> done_;  // guarded by mutex_
  double shown_ = 0;          // guarded by mutex_
};

// The clips a piece shows: its own, and for a seam the next one too.
std::vector<std::size_t> clips_of(const Piece& p) {
  if (p.seam) return {p.clip, p.clip + 1};
  return {p.clip};
}

}  // namespace

Result<std::vector<Piece>> seam_layout(const std::vector<std::int64_t>& clip_frames,
                                       std::int64_t overlap) {
  std::vector<Piece> pieces;
  const std::size_t n = clip_frames.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t first = i > 0 ? overlap : 0;
    const std::int64_t end = clip_frames[i] - (i + 1 < n ? overlap : 0);
    if (end < first) return fail("片段过短，无法生成转场");
    if (end > first) pieces.push_back({false, i, {first, end - first}});
    if (i + 1 < n) pieces.push_back({true, i, {end, overlap}});
  }
  return pieces;
}

std::vector<std::string> seam_args(const RenderSettings& settings, std::uint32_t width,
                                   std::uint32_t height, std::int64_t count,
                                   const std::string& transition, int bands,
                                   const std::string& pixel_format, const std::string& output) {
  std::vector<std::string> args{"-y"};
  const auto input = painted_input_args(width, height, settings.fps, bands, pixel_format);
  args.insert(args.end(), input.begin(), input.end());
  const std::string P = std::to_string(width), Q = std::to_string(height);
  const auto band = [&](int k) {
    // Each band as a yuv420p picture of its own (the layer keeps its alpha), marked as what
    // the painter wrote.
    return "crop=" + P + ":" + Q + ":0:" + std::to_string(k * static_cast<int>(height)) +
           (k < 2 ? ",format=yuv420p," + bt709_frame_tags() : "");
  };
  const double seconds = static_cast<double>(count) / rate_of(settings);
  const std::string blend =
      "xfade=transition=" + transition + ":duration=" + fixed(seconds, 3) + ":offset=0";
  std::string graph;
  if (bands < 3) {
    graph = "[0:v]split[l][r];[l]" + band(0) + "[a];[r]" + band(1) + "[b];[a][b]" + blend + "[v]";
  } else {
    graph = "[0:v]split=3[l][r][o];[l]" + band(0) + "[a];[r]" + band(1) + "[b];[o]" + band(2) +
            "[c];[a][b]" + blend + "[x];[x][c]overlay=0:0:format=auto," + bt709_frame_tags() + "[v]";
  }
  args.insert(args.end(), {"-filter_complex", graph, "-map", "[v]"});
  const auto output_args = painted_output_args(settings, count, output);
  args.insert(args.end(), output_args.begin(), output_args.end());
  return args;
}

std::int64_t place_clips(const RenderSettings& settings, std::span<ClipJob> clips,
                         std::uint32_t width, std::uint32_t height, std::int64_t overlap,
                         FrameDecor decor) {
  std::int64_t total = 0;
  std::vector<std::int64_t> starts;
  for (std::size_t i = 0; i < clips.size(); ++i) {
    const std::int64_t start = i == 0 ? 0 : total - overlap;
    starts.push_back(start);
    total = start + clip_frames(settings, clips[i], width, height);
  }
  decor.total_frames = total;
  auto shared = decor.empty() ? nullptr : std::make_shared<const FrameDecor>(std::move(decor));
  for (std::size_t i = 0; i < clips.size(); ++i) {
    clips[i].place = VideoPlace{shared, starts[i]};
    // The request key names what the clip shows, the decor included: equal keys are one clip.
    clips[i].key = placed_request_key(settings, clips[i], width, height);
  }
  return total;
}

Result<SeamedPieces> render_seamed_pieces(const RenderSettings& settings,
                                          const std::vector<ClipJob>& clips, std::uint32_t width,
                                          std::uint32_t height, const TransitionPlan& plan) {
  if (clips.size() < 2 || plan.ids.size() + 1 != clips.size()) return fail("转场与片段数不符");
  std::vector<std::int64_t> frames;
  std::vector<std::string> keys;
  for (const ClipJob& clip : clips) {
    frames.push_back(clip_frames(settings, clip, width, height));
    keys.push_back(clip_cache_key(settings, clip.picture, width, height, clip.duration, clip.effect));
  }
  auto layout = seam_layout(frames, transition_frames(plan, settings.fps));
  if (!layout) return fail(layout.error());

  // Written by one worker each and read after all have ended.
  std::vector<std::string> files(layout->size());
  std::mutex failure_lock;
  std::optional<std::string> failure;  // the first failure; guarded by failure_lock
  std::atomic<bool> stopped{false};
  std::atomic<std::size_t> bodies_done{0};
  const std::size_t bodies = static_cast<std::size_t>(
      std::count_if(layout->begin(), layout->end(), [](const Piece& p) { return !p.seam; }));
  const std::size_t workers = std::min<std::size_t>(layout->size(), clip_workers(settings.encoder.kind));
  std::vector<std::string> names;
  // The last piece that shows each source picture: its file goes once that piece is made.
  std::map<std::pair<std::string, bool>, std::size_t> last_use;
  const auto source_of = [&](std::size_t c) { return std::pair(clips[c].picture, is_still(clips[c].effect)); };
  for (std::size_t u = 0; u < layout->size(); ++u) {
    names.push_back(piece_name(clips, keys, plan, (*layout)[u]));
    for (const std::size_t c : clips_of((*layout)[u])) last_use[source_of(c)] = u;
  }
  WorkPictures pictures(settings, width, height);
  FramesMade made_so_far(settings.job, clips.front(), *layout);
  auto work = [&](std::size_t u) {
    if (stopped) return false;
    const Piece& p = (*layout)[u];
    // The piece this worker is likely to take next, when it must be painted: its pictures are
    // decoded while this one encodes.
    if (const std::size_t next = u + workers; next < layout->size() && !usable_media_file(join_path(settings.cache_dir, names[next]))) {
      for (const std::size_t c : clips_of((*layout)[next])) pictures.prefetch(clips[c].picture, clips[c].effect);
    }
    const PieceProgress progress = [&made_so_far, u](double f) { made_so_far.advance(u, f); };
    auto made = p.seam ? render_seam(settings, clips, names[u], width, height, plan, p, pictures, progress)
                       : render_body(settings, clips[p.clip], names[u], width, height, p, pictures, progress);
    for (const std::size_t c : clips_of(p)) {
      if (last_use.at(source_of(c)) == u) pictures.release(clips[c].picture, clips[c].effect);
    }
    const double share = made_so_far.advance(u, made ? 1.0 : 0.0);
    if (!p.seam) {
      const std::size_t done = ++bodies_done;
      const ClipJob& clip = clips[p.clip];
      emit_row(settings.job, clip.video_index, clip.video_name, kRowMaking,
               "片段 " + std::to_string(done) + "/" + std::to_string(bodies), share);
    }
    if (made) {
      files[u] = std::move(*made);
      return true;
    }
    // Any failure ends the whole video's attempt: the caller falls back to whole clips.
    stopped = true;
    std::lock_guard lock(failure_lock);
    if (!failure) failure = made.error().text;
    return false;
  };
  run_on_workers(layout->size(), workers, work);
  // A cancelled job answers the marker whichever piece noticed it first.
  if (settings.job.cancelled()) return cancelled();
  if (failure) return fail(*failure);
  std::int64_t total = 0;
  for (const Piece& p : *layout) total += p.frames.count;
  return SeamedPieces{std::move(files), total};
}

Status join_pieces(const RenderSettings& settings, const SeamedPieces& pieces,
                   const std::string& output) {
  auto list = write_concat_list(settings, pieces.files, output);
  if (!list) return fail(list.error());
  const std::vector<std::string> args{"-y", "-f", "concat", "-safe", "0", "-i", file_arg(*list), "-c", "copy",
                                      "-movflags", "+faststart", file_arg(output)};
  Status joined = run_ffmpeg(settings.ffmpeg, args, 0, job_hooks(settings.job));
  (void)platform::remove_file(*list);
  if (joined && !usable_media_file(output)) joined = fail("ffmpeg 未产出有效文件");
  if (joined) {
    // The concat demuxer skips a piece it cannot read and still succeeds.
    const auto frames = probe_video_frames(settings.ffprobe, output);
    if (!frames) {
      joined = fail(frames.error());
    } else if (*frames != pieces.frames) {
      joined = fail("拼接后帧数不符：" + std::to_string(*frames) + "/" + std::to_string(pieces.frames));
    }
  }
  if (joined) return joined;
  (void)platform::remove_file(output);
  if (joined.error().kind == ErrorKind::Cancelled) return joined;
  for (const auto& piece : pieces.files) (void)platform::remove_file(piece);
  return joined;
}

}  // namespace lm
