/*
 * Splits a track's length into random whole-frame clip lengths, and builds and runs the ffmpeg
 * command that lays a track under a video. Looping and fading both rest on comparing the track's
 * length with the video's, where 0 means unmeasured. mux_audio probes the track, chains the fade
 * and then the levelling, and passes the chain to mux_args.
 */
#include "render/soundtrack.h"

#include <algorithm>
#include <cmath>

#include "core/paths.h"
#include "core/text.h"
#include "media/file_arg.h"
#include "media/probe.h"
#include "media/runner.h"
#include "render/clip_cache.h"
#include "render/loudness.h"

namespace lm {

namespace {

constexpr double kMaxSeconds = 21600.0;
constexpr std::size_t kMaxClips = 10000;
// A track shorter or longer than the video by less than this counts as exactly as long.
constexpr double kLoopMargin = 0.08;

// Seconds to whole frames, with lengths beyond the longest possible encode cut back.
std::int64_t to_frames(double seconds, double rate) {
  return round_half_away(std::min(seconds, kMaxSeconds) * rate);
}

}  // namespace

// Works in whole frames, so the clips add up to the total's frames exactly. At 30 fps, 10 s in
// clips of 2 to 4 s is 300 frames in draws of 60 to 120.
std::vector<double> split_durations(double total, double min_len, double max_len,
                                    std::uint32_t fps, Rng& rng) {
  const double rate = fps == 0 ? 1.0 : fps;
  const std::int64_t frames = std::max<std::int64_t>(to_frames(total, rate), 1);
  auto at_least_tenth = [](double v) { return v > 0.1 ? v : 0.1; };  // NaN counts as 0.1
  const std::int64_t lo_len = std::max<std::int64_t>(to_frames(at_least_tenth(min_len), rate), 1);
  const std::int64_t hi_len = std::max(to_frames(at_least_tenth(max_len), rate), lo_len);
  // A 120th of the total, rounded up, is the least length, which keeps the list to 120 clips: an
  // hour at 30 fps is 108000 frames, so no clip is under 900.
  const std::int64_t lo = std::max((frames + 119) / 120, lo_len);
  const std::int64_t hi = std::max(lo, hi_len);

  std::vector<double> lengths;
  std::int64_t rest = frames;
  while (lengths.size() < kMaxClips) {
    std::int64_t c = std::min(rest, hi);
    if (lo < c) c = lo + static_cast<std::int64_t>(rng.next() % static_cast<std::uint64_t>(c - lo + 1));
    // A remainder too short for a clip joins this one, which may then exceed hi: with lo 60 and
    // 130 frames left, a draw of 100 would leave 30, so the clip takes all 130.
    if (rest - c > 0 && rest - c < lo) c = rest;
    if (c < 1) c = rest;
    lengths.push_back(static_cast<double>(c) / rate);
    if (c >= rest) break;
    rest -= c;
  }
  return lengths;
}

bool loops_under(double audio_length, double video_length) {
  return audio_length > 0 && video_length > audio_length + kLoopMargin;
}

std::string cut_fade(double audio_length, double video_length) {
  const bool cut = loops_under(audio_length, video_length) ||
                   (audio_length > 0 && video_length > 0 && video_length < audio_length - kLoopMargin);
  if (!cut) return {};
  // Both branches give 1.5 s at 6 s, so the fade length does not jump; a 4 s video fades over 1 s,
  // starting at 3 s.
  const double seconds = video_length < 6.0 ? video_length / 4.0 : 1.5;
  // A quadratic curve: smooth to the ear, and down to silence well before the last 100 ms.
  return "afade=t=out:st=" + fixed(video_length - seconds, 3) + ":d=" + fixed(seconds, 3) +
         ":curve=qua";
}

std::vector<std::string> mux_args(const std::string& video, const std::string& audio,
                                  double audio_length, double video_length,
                                  const std::string& output, const std::string& filters) {
  std::vector<std::string> args{"-y", "-i", file_arg(video)};
  // -stream_loop applies to the input that follows it, so it must precede the music's -i. The
  // repeat is endless; -t below ends it.
  if (loops_under(audio_length, video_length)) args.insert(args.end(), {"-stream_loop", "-1"});
  const double length = std::isnan(video_length) || video_length < 0 ? 0.0 : video_length;
  args.insert(args.end(), {"-i", file_arg(audio), "-map", "0:v:0", "-map", "1:a:0"});
  if (!filters.empty()) args.insert(args.end(), {"-af", filters});
  args.insert(args.end(), {"-c:v", "copy", "-c:a", "aac", "-b:a", "192k", "-t", fixed(length, 3),
                           "-movflags", "+faststart", file_arg(output)});
  return args;
}

Status mux_audio(const RenderSettings& settings, const std::string& video, const std::string& audio,
                 double video_length, const std::string& output, std::uint64_t row,
                 const SoundOptions& options) {
  const auto measured = probe_duration(settings.ffprobe, audio);
  // A failed probe does not stop the mux: length 0 means no loop and no fade.
  const double audio_length = measured ? *measured : 0.0;
  std::string filters = options.fade ? cut_fade(audio_length, video_length) : std::string();
  if (options.loudness) {
    // The music is measured with the loop, fade and length it will have in the mux, so the level
    // fits what is heard.
    AudioSource source{.input = {}, .filters = filters, .seconds = video_length};
    if (loops_under(audio_length, video_length)) source.input = {"-stream_loop", "-1"};
    source.input.insert(source.input.end(), {"-i", file_arg(audio)});
    const std::uint32_t rate = probe_media(settings.ffprobe, audio, settings.job.cancel).sample_rate;
    auto levelling = level_music(settings.ffmpeg, source, rate, file_name(audio), settings.job);
    if (!levelling) return fail(levelling.error());
    if (!levelling->empty()) filters += (filters.empty() ? "" : ",") + *levelling;
  }
  const auto args = mux_args(video, audio, audio_length, video_length, output, filters);
  Status run = run_ffmpeg(settings.ffmpeg, args, video_length,
                          job_hooks(settings.job, static_cast<long long>(row)));
  if (!run) return run;
  if (!usable_media_file(output)) return fail("ffmpeg 未产出有效文件");
  return {};
}

}  // namespace lm
