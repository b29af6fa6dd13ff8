#include "render/seams.h"

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <functional>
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

// The tail every piece shares: the job's encoder, the exact frame count, faststart.
void add_output(std::vector<std::string>& args, const RenderSettings& settings, std::int64_t frames,
                const std::string& output) {
  const auto enc = encoder_args(settings.encoder, settings.bitrate);
  args.insert(args.end(), enc.begin(), enc.end());
  args.insert(args.end(), {"-r", std::to_string(rate_of(settings)), "-frames:v",
                           std::to_string(frames), "-an", "-movflags", "+faststart", "-f", "mp4",
                           file_arg(output)});
}

ClipInput input_of(const RenderSettings& settings, const ClipJob& clip, std::uint32_t width,
                   std::uint32_t height, FrameRange frames, const std::string& work) {
  return clip_input(settings, clip.picture, width, height, clip.duration, clip.effect, frames, work);
}

using PieceArgs = std::function<Result<std::vector<std::string>>(const std::string&)>;

// Looks the piece up in the cache (checked and pinned as clips are), else renders it into its
// own locked ".part" file and stores that as the entry (another instance may render the same
// entry at the same time).
Result<std::string> cached_piece(const RenderSettings& settings, const std::string& name,
                                 std::int64_t frames, const PieceArgs& args) {
  if (settings.job.cancelled()) return cancelled();
  std::error_code ec;
  // A failure shows up when the piece is written.
  fs::create_directories(platform::native_path(settings.cache_dir), ec);
  const std::string path = join_path(settings.cache_dir, name);
  const double seconds = static_cast<double>(frames) / rate_of(settings);
  if (auto reused = reuse_cache_entry(settings, path, seconds)) return *reused;
  auto part = platform::OwnedFile::create(settings.cache_dir, name + ".", ".part");
  if (!part) return fail(ErrorKind::Io, "片段写入缓存失败: " + part.error().text);
  const auto piece_args = args(part->path());
  Status rendered = piece_args
                        ? run_ffmpeg(settings.ffmpeg, *piece_args, seconds, job_hooks(settings.job))
                        : Status(fail(piece_args.error()));
  if (rendered && !usable_media_file(part->path())) rendered = fail("ffmpeg 未产出有效文件");
  if (!rendered) {
    part->discard();
    return fail(rendered.error());
  }
  auto stored = store_cache_entry(settings, part->path(), path);
  if (!stored) part->discard();
  return stored;
}

Result<std::string> render_body(const RenderSettings& settings, const ClipJob& clip,
                                const std::string& clip_key, std::uint32_t width,
                                std::uint32_t height, const Piece& p, WorkPictures& work) {
  const std::string key = body_cache_key(clip_key, p.frames.first, p.frames.count);
  return cached_piece(settings, body_cache_name(key), p.frames.count,
                      [&](const std::string& out) -> Result<std::vector<std::string>> {
                        auto picture = work.get(clip.picture, clip.effect);
                        if (!picture) return fail(picture.error());
                        return body_args(settings, clip, width, height, p.frames, out, *picture);
                      });
}

Result<std::string> render_seam(const RenderSettings& settings, const std::vector<ClipJob>& clips,
                                const std::vector<std::string>& keys, std::uint32_t width,
                                std::uint32_t height, const TransitionPlan& plan, const Piece& p,
                                WorkPictures& work) {
  const std::string& id = plan.ids[p.clip];
  const ClipJob &left = clips[p.clip], &right = clips[p.clip + 1];
  const std::string key =
      seam_cache_key(keys[p.clip], p.frames.first, keys[p.clip + 1], p.frames.count, id);
  return cached_piece(settings, seam_cache_name(key), p.frames.count,
                      [&](const std::string& out) -> Result<std::vector<std::string>> {
                        auto left_work = work.get(left.picture, left.effect);
                        if (!left_work) return fail(left_work.error());
                        auto right_work = work.get(right.picture, right.effect);
                        if (!right_work) return fail(right_work.error());
                        return seam_args(settings, left, right, width, height, p.frames, id, out,
                                         *left_work, *right_work);
                      });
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

std::vector<std::string> body_args(const RenderSettings& settings, const ClipJob& clip,
                                   std::uint32_t width, std::uint32_t height, FrameRange frames,
                                   const std::string& output, const std::string& work) {
  std::vector<std::string> args{"-y"};
  const ClipInput input = input_of(settings, clip, width, height, frames, work);
  args.insert(args.end(), input.args.begin(), input.args.end());
  args.insert(args.end(), {"-vf", input.filter});
  add_output(args, settings, frames.count, output);
  return args;
}

std::vector<std::string> seam_args(const RenderSettings& settings, const ClipJob& left,
                                   const ClipJob& right, std::uint32_t width, std::uint32_t height,
                                   FrameRange left_frames, const std::string& transition,
                                   const std::string& output, const std::string& left_work,
                                   const std::string& right_work) {
  const ClipInput a = input_of(settings, left, width, height, left_frames, left_work);
  const ClipInput b = input_of(settings, right, width, height, {0, left_frames.count}, right_work);
  std::vector<std::string> args{"-y"};
  args.insert(args.end(), a.args.begin(), a.args.end());
  args.insert(args.end(), b.args.begin(), b.args.end());
  const double seconds = static_cast<double>(left_frames.count) / rate_of(settings);
  const std::string graph = "[0:v]" + a.filter + "[a];[1:v]" + b.filter +
                            "[b];[a][b]xfade=transition=" + transition +
                            ":duration=" + fixed(seconds, 3) + ":offset=0[v]";
  args.insert(args.end(), {"-filter_complex", graph, "-map", "[v]"});
  add_output(args, settings, left_frames.count, output);
  return args;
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
  WorkPictures pictures(settings, width, height);
  auto work = [&](std::size_t u) {
    if (stopped) return false;
    const Piece& p = (*layout)[u];
    auto made = p.seam ? render_seam(settings, clips, keys, width, height, plan, p, pictures)
                       : render_body(settings, clips[p.clip], keys[p.clip], width, height, p, pictures);
    if (!p.seam) {
      const std::size_t done = ++bodies_done;
      const ClipJob& clip = clips[p.clip];
      emit_row(settings.job, clip.video_index, clip.video_name, kRowMaking,
               "片段 " + std::to_string(done) + "/" + std::to_string(bodies),
               static_cast<double>(done) / static_cast<double>(bodies));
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
  const std::size_t workers = std::min<std::size_t>(layout->size(), clip_workers(settings.encoder.kind));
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
