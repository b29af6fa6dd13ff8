#include "render/loudness.h"

#include <cmath>

#include "core/text.h"
#include "media/runner.h"

namespace lm {

namespace {

constexpr double kSilentBelow = -50.0;  // LUFS
// Where the limiter holds the peaks (dBTP), below the platforms' -1 dBTP: AAC and MP3 encoding
// lift the peaks of what they are given by up to a few tenths of a dB.
constexpr double kCeiling = -1.5;
constexpr std::uint32_t kUnknownRate = 48000;

// "-22.4 LUFS" -> -22.4, "-inf dBFS" -> -inf.
std::optional<double> leading_number(std::string_view text) {
  const std::string value = trim(text);
  return parse_double(std::string_view(value).substr(0, value.find(' ')));
}

}  // namespace

std::optional<Loudness> parse_loudness_summary(std::string_view log) {
  const std::size_t summary = log.rfind("Summary:");
  if (summary == std::string_view::npos) return std::nullopt;
  std::optional<double> integrated, peak;
  for (const std::string& raw : split(log.substr(summary), '\n')) {
    const std::string line = trim(raw);
    if (line.starts_with("I:")) integrated = leading_number(std::string_view(line).substr(2));
    if (line.starts_with("Peak:")) peak = leading_number(std::string_view(line).substr(5));
  }
  if (!integrated || !peak) return std::nullopt;
  return Loudness{.integrated = *integrated, .true_peak = *peak};
}

std::optional<Levelling> plan_levelling(const Loudness& measured) {
  if (!(measured.integrated >= kSilentBelow)) return std::nullopt;
  const double gain = kTargetLoudness - measured.integrated;
  return Levelling{.gain_db = gain, .limit = !(measured.true_peak + gain <= kCeiling)};
}

std::string levelling_filters(const Levelling& plan, std::uint32_t sample_rate) {
  std::string filters = "volume=" + fixed(plan.gain_db, 2) + "dB";
  if (!plan.limit) return filters;
  const std::uint32_t rate = sample_rate > 0 ? sample_rate : kUnknownRate;
  // level=false: the limiter must not raise the level on its own. Its look-ahead delays the
  // music by its attack (5 ms), far below what an eye notices against the picture; the option
  // that compensates it is missing from older ffmpeg builds.
  return filters + ",aresample=" + std::to_string(std::uint64_t{rate} * 4) +
         ",alimiter=limit=" + fixed(std::pow(10.0, kCeiling / 20.0), 4) +
         ":level=false,aresample=" + std::to_string(rate);
}

std::vector<std::string> loudness_args(const AudioSource& source) {
  // With a length the runner reports progress, which keeps the statistics off by itself.
  std::vector<std::string> args;
  if (source.seconds <= 0) args.push_back("-nostats");
  args.insert(args.end(), source.input.begin(), source.input.end());
  args.insert(args.end(), {"-map", "0:a:0", "-af",
                           (source.filters.empty() ? "" : source.filters + ",") +
                               "ebur128=peak=true:framelog=verbose"});
  if (source.seconds > 0) args.insert(args.end(), {"-t", fixed(source.seconds, 3)});
  args.insert(args.end(), {"-f", "null", "-"});
  return args;
}

Result<std::string> level_music(const std::string& ffmpeg, const AudioSource& source,
                                std::uint32_t sample_rate, const std::string& name,
                                const JobContext& job) {
  std::string report;
  RunHooks hooks = job_hooks(job);
  hooks.on_error_line = [&report](std::string_view line) {
    report.append(line);
    report.push_back('\n');
  };
  const Status ran = run_ffmpeg(ffmpeg, loudness_args(source), source.seconds, hooks);
  if (!ran && ran.error().kind == ErrorKind::Cancelled) return fail(ran.error());
  const auto measured = ran ? parse_loudness_summary(report) : std::nullopt;
  if (!measured) {
    const std::string why = ran ? "ffmpeg 没有给出测量结果" : ran.error().text;
    emit_log(job, "warn", name + "：测不出响度，保持原音量（" + why + "）");
    return std::string();
  }
  const auto plan = plan_levelling(*measured);
  if (!plan) {
    emit_log(job, "warn", name + "：音乐几乎无声，保持原音量");
    return std::string();
  }
  emit_detail(job, "info", "响度统一 " + name + "：" + fixed(measured->integrated, 1) + " LUFS，峰值 " +
                               fixed(measured->true_peak, 1) + " dBTP，增益 " +
                               fixed(plan->gain_db, 1) + " dB" + (plan->limit ? "，限幅" : ""));
  return levelling_filters(*plan, sample_rate);
}

}  // namespace lm
