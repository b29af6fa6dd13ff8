#include "render/join.h"

#include <algorithm>
#include <cmath>

#include "core/paths.h"
#include "core/text.h"
#include "core/worker_pool.h"
#include "media/file_arg.h"
#include "media/probe.h"
#include "media/runner.h"
#include "platform/file.h"
#include "platform/platform.h"
#include "render/clip.h"
#include "render/clip_cache.h"
#include "render/colour.h"

namespace lm {

// One line per clip; an apostrophe closes the quote, is escaped, and reopens it. On Linux a
// backslash is an ordinary file-name character and stays.
std::string concat_list_text(const std::vector<std::string>& clips) {
  std::string text;
  for (const auto& clip : clips) {
    std::string quoted;
    for (char c : file_arg(clip)) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    text += "file '" + quoted + "'\n";
  }
  return text;
}

namespace {

std::string label_for(const std::vector<std::string>& ids) {
  if (std::adjacent_find(ids.begin(), ids.end(), std::not_equal_to<>()) != ids.end()) return "随机转场";
  const auto& list = transitions();
  for (std::size_t i = 2; i < list.size(); ++i) {
    if (!ids.empty() && list[i].id == ids.front()) return list[i].label;
  }
  return "淡入淡出";
}

// Lengths of the clips, probed on a small pool; 0 where a probe fails.
std::vector<double> probe_lengths(const std::string& ffprobe, const std::vector<std::string>& clips) {
  std::vector<double> lengths(clips.size(), 0.0);
  run_on_workers(clips.size(), probe_workers(), [&](std::size_t i) {
    auto length = probe_duration(ffprobe, clips[i]);
    lengths[i] = length ? *length : 0.0;
    return true;
  });
  return lengths;
}

// Times rounded down to whole milliseconds. The clips' time base is far finer than a frame, so
// an offset rounded up past a frame's time would keep that frame out of the transition and
// lengthen the video by one frame; rounded down it stays between that frame and the one before
// (for any rate up to 120 fps), and xfade blends exactly the overlapping frames.
double millis_down(double seconds) { return std::floor(seconds * 1000 + 1e-6) / 1000; }

Status transition_join(const RenderSettings& settings, const std::vector<std::string>& clips,
                       const std::string& output, const TransitionPlan& plan, std::uint64_t row) {
  log_transition_join(settings, clips.size(), plan);
  const std::vector<double> lengths = probe_lengths(settings.ffprobe, clips);
  if (std::any_of(lengths.begin(), lengths.end(), [](double l) { return !(l > 0); })) {
    return fail("读取片段时长失败，无法计算转场位置");
  }
  const double shortest_clip = *std::min_element(lengths.begin(), lengths.end());
  // The clips were lengthened by whole frames: overlapping by the unrounded length would add
  // the rounding at every seam and push the later seams late.
  const double rate = settings.fps == 0 ? 1.0 : settings.fps;
  double overlap = static_cast<double>(transition_frames(plan, settings.fps)) / rate;
  if (overlap > 0.5 * shortest_clip) {
    overlap = 0.5 * shortest_clip;
    emit_detail(settings.job, "warn", "实际片段比预期短，转场时长自动改为 " + fixed(overlap, 2) + "s");
  }
  if (overlap < 0.05) return fail("片段过短，无法生成转场");

  std::string graph, label = "[0:v]";
  double elapsed = 0, total = 0;
  for (double l : lengths) total += l;
  for (std::size_t i = 0; i + 1 < clips.size(); ++i) {
    // Clips are whole frames; the container's duration is rounded (to milliseconds in MP4).
    elapsed += static_cast<double>(round_half_away(lengths[i] * rate)) / rate;
    const double offset = std::max(0.0, elapsed - static_cast<double>(i + 1) * overlap);
    const std::string out = "[vx" + std::to_string(i) + "]";
    if (i > 0) graph += ";";
    graph += label + "[" + std::to_string(i + 1) + ":v]xfade=transition=" + plan.ids[i] +
             ":duration=" + fixed(millis_down(overlap), 3) + ":offset=" + fixed(millis_down(offset), 3) +
             out;
    label = out;
  }
  graph += ";" + label + bt709_filter() + "[vc]";
  label = "[vc]";
  std::vector<std::string> args{"-y"};
  for (const auto& clip : clips) args.insert(args.end(), {"-i", file_arg(clip)});
  args.insert(args.end(), {"-filter_complex", graph, "-map", label});
  const auto enc = encoder_args(settings.encoder, settings.bitrate);
  args.insert(args.end(), enc.begin(), enc.end());
  args.insert(args.end(), {"-r", std::to_string(settings.fps), "-an", "-movflags", "+faststart", file_arg(output)});
  if (Status run = run_ffmpeg(settings.ffmpeg, args, total, job_hooks(settings.job, static_cast<long long>(row))); !run) {
    return run;
  }
  if (!usable_media_file(output)) return fail("转场拼接未产出有效文件");
  return {};
}

Status plain_join(const RenderSettings& settings, const std::vector<std::string>& clips,
                  const std::string& output) {
  auto written = write_concat_list(settings, clips, output);
  if (!written) return fail(written.error());
  const std::string& list = *written;
  const std::vector<std::string> input{"-y", "-f", "concat", "-safe", "0", "-i", file_arg(list)};
  std::vector<std::string> copy = input;
  copy.insert(copy.end(), {"-c", "copy", "-movflags", "+faststart", file_arg(output)});
  Status copied = run_ffmpeg(settings.ffmpeg, copy, 0, job_hooks(settings.job));
  if (copied && usable_media_file(output)) {
    platform::remove_file(list);
    return {};
  }
  if (!copied && copied.error().kind == ErrorKind::Cancelled) {
    platform::remove_file(list);
    return copied;
  }
  emit_detail(settings.job, "warn", "流拷贝拼接未成功，改用重编码拼接");
  std::vector<std::string> encode = input;
  encode.insert(encode.end(), {"-vf", bt709_filter()});
  const auto enc = encoder_args(settings.encoder, settings.bitrate);
  encode.insert(encode.end(), enc.begin(), enc.end());
  encode.insert(encode.end(), {"-r", std::to_string(settings.fps), "-an", "-movflags", "+faststart", file_arg(output)});
  Status encoded = run_ffmpeg(settings.ffmpeg, encode, 0, job_hooks(settings.job));
  platform::remove_file(list);
  return encoded;
}

}  // namespace

void log_transition_join(const RenderSettings& settings, std::size_t clips,
                         const TransitionPlan& plan) {
  emit_detail(settings.job, "info",
           "转场拼接：" + std::to_string(clips) + " 个片段｜" + label_for(plan.ids) + "｜每处 " +
               fixed(plan.length, 2) + "s（需重编码）");
}

Result<std::string> write_concat_list(const RenderSettings& settings,
                                      const std::vector<std::string>& clips,
                                      const std::string& output) {
  const std::string folder = settings.temp_dir.empty() ? parent_folder(output) : settings.temp_dir;
  const std::string list = join_path(folder, "list_" + random_token(6) + ".txt");
  // A new file, never one planted under that name beforehand.
  auto file = platform::File::create_new(list);
  if (!file) return fail("写入拼接列表失败: " + file.error().text);
  const std::string text = concat_list_text(clips);
  Status written = file->write_all(text.data(), text.size());
  if (Status closed = file->close(); written && !closed) written = closed;
  if (!written) {
    platform::remove_file(list);
    return fail("写入拼接列表失败: " + written.error().text);
  }
  return list;
}

Status join_clips(const RenderSettings& settings, const std::vector<std::string>& clips,
                  const std::string& output, const std::optional<TransitionPlan>& plan,
                  std::uint64_t row) {
  // A planned clip is never left out: the video would end before its track.
  std::vector<std::string> usable;
  std::optional<std::string> lost;
  for (const auto& clip : clips) {
    if (usable_media_file(clip)) {
      usable.push_back(clip);
    } else if (!lost) {
      lost = clip;
    }
  }
  if (usable.empty()) return fail("没有任何可用片段可拼接");
  if (lost) return fail("片段不可用，无法拼接：" + file_name(*lost));
  if (plan && usable.size() >= 2 && usable.size() == plan->ids.size() + 1) {
    Status joined = transition_join(settings, usable, output, *plan, row);
    if (joined) return joined;
    // A stopped job ends here instead of starting the fallbacks only to stop them at once.
    if (joined.error().kind == ErrorKind::Cancelled) return joined;
    emit_detail(settings.job, "warn", "转场拼接失败，退回普通拼接（无转场）：" + joined.error().text);
  }
  return plain_join(settings, usable, output);
}

}  // namespace lm
