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
#include "core/files.h"
#include "render/clip_cache.h"
#include "render/clip_pool.h"

namespace lm {

namespace fs = std::filesystem;

namespace {

void remove_quietly(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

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

std::string filter_of(const RenderSettings& settings, const ClipJob& clip, std::uint32_t width,
                      std::uint32_t height, FrameRange frames) {
  return clip_filter(width, height, settings.fps, settings.zoom, clip.duration, clip.effect, frames);
}

// Looks the piece up in the cache, else renders it into its own ".part" file and renames that
// onto the entry (another instance may render the same entry at the same time).
Result<std::string> cached_piece(const RenderSettings& settings, const std::string& name,
                                 std::int64_t frames,
                                 const std::function<std::vector<std::string>(const std::string&)>& args) {
  if (settings.job.cancelled()) return fail(std::string(kCancelled));
  std::error_code ec;
  fs::create_directories(settings.cache_dir, ec);  // a failure shows up when the piece is written
  const std::string path = join_path(settings.cache_dir, name);
  if (usable_media_file(path)) return path;
  const double seconds = static_cast<double>(frames) / rate_of(settings);
  auto stored = replace_file_with(path, ".part", [&](const std::string& part) -> Status {
    Status rendered = run_ffmpeg(settings.ffmpeg, args(part), seconds, job_hooks(settings.job));
    if (rendered && !usable_media_file(part)) rendered = fail("ffmpeg 未产出有效文件");
    return rendered;
  });
  if (!stored) {
    const ReplaceFailure& failure = stored.error();
    return fail(failure.renaming ? "片段写入缓存失败: " + failure.text : failure.text);
  }
  return path;
}

Result<std::string> render_body(const RenderSettings& settings, const ClipJob& clip,
                                const std::string& clip_key, std::uint32_t width,
                                std::uint32_t height, const Piece& p) {
  const std::string key = body_cache_key(clip_key, p.frames.first, p.frames.count);
  return cached_piece(settings, body_cache_name(key), p.frames.count, [&](const std::string& out) {
    return body_args(settings, clip, width, height, p.frames, out);
  });
}

Result<std::string> render_seam(const RenderSettings& settings, const std::vector<ClipJob>& clips,
                                const std::vector<std::string>& keys, std::uint32_t width,
                                std::uint32_t height, const TransitionPlan& plan, const Piece& p) {
  const std::string& id = plan.ids[p.clip];
  const std::string key =
      seam_cache_key(keys[p.clip], p.frames.first, keys[p.clip + 1], p.frames.count, id);
  return cached_piece(settings, seam_cache_name(key), p.frames.count, [&](const std::string& out) {
    return seam_args(settings, clips[p.clip], clips[p.clip + 1], width, height, p.frames, id, out);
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
                                   const std::string& output) {
  std::vector<std::string> args{"-y"};
  const auto input = clip_input_args(settings, clip.picture, clip.duration, clip.effect, frames);
  args.insert(args.end(), input.begin(), input.end());
  args.insert(args.end(), {"-vf", filter_of(settings, clip, width, height, frames)});
  add_output(args, settings, frames.count, output);
  return args;
}

std::vector<std::string> seam_args(const RenderSettings& settings, const ClipJob& left,
                                   const ClipJob& right, std::uint32_t width, std::uint32_t height,
                                   FrameRange left_frames, const std::string& transition,
                                   const std::string& output) {
  const FrameRange right_frames{0, left_frames.count};
  std::vector<std::string> args{"-y"};
  for (const auto& [clip, frames] : {std::pair{&left, left_frames}, std::pair{&right, right_frames}}) {
    const auto input = clip_input_args(settings, clip->picture, clip->duration, clip->effect, frames);
    args.insert(args.end(), input.begin(), input.end());
  }
  const double seconds = static_cast<double>(left_frames.count) / rate_of(settings);
  const std::string graph = "[0:v]" + filter_of(settings, left, width, height, left_frames) +
                            "[a];[1:v]" + filter_of(settings, right, width, height, right_frames) +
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
  auto work = [&](std::size_t u) {
    if (stopped) return false;
    const Piece& p = (*layout)[u];
    auto made = p.seam ? render_seam(settings, clips, keys, width, height, plan, p)
                       : render_body(settings, clips[p.clip], keys[p.clip], width, height, p);
    if (!p.seam) {
      const std::size_t done = ++bodies_done;
      const ClipJob& clip = clips[p.clip];
      emit_row(settings.job, clip.video_index, clip.video_name, "制作中",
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
    if (!failure) failure = made.error();
    return false;
  };
  const std::size_t workers = std::min<std::size_t>(layout->size(), clip_workers(settings.encoder.kind));
  run_on_workers(layout->size(), workers, work);
  // A cancelled job answers the marker whichever piece noticed it first.
  if (settings.job.cancelled()) return fail(std::string(kCancelled));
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
  remove_quietly(*list);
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
  remove_quietly(output);
  if (is_cancelled(joined.error())) return joined;
  for (const auto& piece : pieces.files) remove_quietly(piece);
  return joined;
}

}  // namespace lm
