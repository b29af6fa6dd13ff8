/*
 * Turns audio into beat times and shifts planned cuts onto them. ffmpeg prints one loudness level
 * per audio frame, parse_astats turns that text into timed amplitudes, and pick_beats reports the
 * moments where the amplitude rises sharply against its surroundings. snap_to_beats works apart
 * from these on clip lengths: it counts in whole frames and keeps the total, so a cut moved later
 * shortens the clip after it. An empty beat list stands for a failed run as well as for sound
 * without clear beats, and leaves the lengths as they were.
 */
#include "render/beats.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/text.h"
#include "media/captured.h"
#include "media/file_arg.h"
#include "media/runner.h"

namespace lm {

namespace {

constexpr std::string_view kRmsKey = "lavfi.astats.Overall.RMS_level=";

// Both ends are included: from 2 to 4 averages three values. The caller keeps from <= to and to
// inside the vector.
double mean(const std::vector<double>& v, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i <= to; ++i) sum += v[i];
  return sum / static_cast<double>(to - from + 1);
}

}  // namespace

std::vector<double> detect_beats(const std::string& ffmpeg, const std::string& audio) {
  Command command = hidden_command(ffmpeg);
  // reset=1 restarts the statistics for each frame, so a level describes one moment and not
  // everything heard so far; file=- sends the lines to standard output, which is the text parsed
  // below.
  command.args = {"-hide_banner", "-v", "quiet", "-i", file_arg(audio), "-af",
                  "astats=metadata=1:reset=1:measure_perchannel=none:measure_overall=RMS_level,"
                  "ametadata=mode=print:key=lavfi.astats.Overall.RMS_level:file=-",
                  "-f", "null", "-"};
  // A run that passes the limit is stopped; what it printed so far is still analysed.
  auto captured = run_captured(command, std::chrono::seconds(300));
  if (!captured) return {};
  return pick_beats(parse_astats(captured->out));
}

std::vector<EnvelopeSample> parse_astats(const std::string& output) {
  std::vector<EnvelopeSample> samples;
  // A plain flag rather than std::optional: g++ 12 at -O2 wrongly thinks the optional's value
  // may be read uninitialised.
  double time = 0;
  bool have_time = false;
  for (const auto& raw : split(output, '\n')) {
    const std::string line = trim(raw);
    if (line.starts_with("frame:")) {
      for (std::size_t at = 0; at < line.size();) {
        const std::size_t end = std::min(line.find_first_of(" \t", at), line.size());
        const std::string_view piece(line.data() + at, end - at);
        if (piece.starts_with("pts_time:")) {
          const auto parsed = parse_double(piece.substr(9));
          have_time = parsed.has_value();
          time = parsed.value_or(0);
          break;
        }
        at = line.find_first_not_of(" \t", end);
        if (at == std::string::npos) break;
      }
    } else if (line.starts_with(kRmsKey)) {
      const auto db = parse_double(trim(std::string_view(line).substr(kRmsKey.size())));
      // Decibels become linear amplitude: -20 dB gives 0.1 and 0 dB gives 1.
      if (db && have_time) samples.push_back({time, std::pow(10.0, *db / 20.0)});
      // The time is used up here, so a second level without a new frame line adds no sample.
      have_time = false;
    }
  }
  return samples;
}

std::vector<double> pick_beats(const std::vector<EnvelopeSample>& envelope) {
  const std::size_t n = envelope.size();
  if (n < 8) return {};
  std::vector<double> steps;
  for (std::size_t i = 1; i < n; ++i) {
    const double d = envelope[i].time - envelope[i - 1].time;
    if (d > 0) steps.push_back(d);
  }
  if (steps.empty()) return {};
  std::sort(steps.begin(), steps.end());
  // The median step barely changes when a few frames are missing, where a mean would grow.
  const double period = steps[steps.size() / 2];
  if (!(period > 0)) return {};

  std::vector<double> onset(n, 0.0);
  for (std::size_t i = 1; i < n; ++i) {
    // Only rises count: 0.2 to 0.5 gives 0.3, a fall gives 0.
    onset[i] = std::max(envelope[i].amplitude - envelope[i - 1].amplitude, 0.0);
  }
  std::vector<double> smooth(n);
  for (std::size_t i = 0; i < n; ++i) smooth[i] = mean(onset, i == 0 ? 0 : i - 1, std::min(i + 1, n - 1));
  double peak = 0;
  for (double s : smooth) {
    if (s > peak) peak = s;  // NaN never compares greater
  }
  if (!(peak > 0)) return {};

  // A period this small only comes from damaged timestamps; the clamp keeps the window sane.
  const auto window = static_cast<std::size_t>(std::clamp<std::int64_t>(round_half_away(0.35 / period), 2, 1 << 20));
  // At 0.025 s per sample the window reaches 14 samples to each side and the gap is 9 samples.
  const auto gap = static_cast<std::size_t>(std::clamp<std::int64_t>(round_half_away(0.22 / period), 1, 1 << 20));
  const double absolute = 0.06 * peak;
  const double global = 1.2 * mean(smooth, 0, n - 1);

  std::vector<double> beats;
  std::optional<std::size_t> last;
  for (std::size_t i = 1; i + 1 < n; ++i) {
    const double s = smooth[i];
    // The negated test also rejects NaN. Equal neighbours pass, so a flat top can offer several
    // candidates.
    if (!(s >= absolute) || s < smooth[i - 1] || s < smooth[i + 1]) continue;
    const double local = mean(smooth, i > window ? i - window : 0, std::min(i + window, n - 1));
    if (s < std::max(1.6 * local, global)) continue;
    // The earlier beat wins even over a stronger one: after sample 100 with a gap of 9, the next
    // can be 109.
    if (last && i - *last < gap) continue;
    beats.push_back(envelope[i].time);
    last = i;
  }
  return beats;
}

SnapResult snap_to_beats(const std::vector<double>& lengths, const std::vector<double>& beats,
                         std::uint32_t fps) {
  SnapResult result{lengths, 0};
  if (lengths.size() < 2 || beats.empty()) return result;
  const double rate = fps == 0 ? 1.0 : fps;
  std::vector<std::int64_t> cuts;
  std::int64_t total = 0;
  for (double length : lengths) {
    // Lengths come in whole frames; the clamp only keeps absurd input from overflowing.
    total += std::clamp<std::int64_t>(round_half_away(length * rate), -(1ll << 40), 1ll << 40);
    cuts.push_back(total);
  }
  // With fewer frames than clips, not every clip could have one.
  if (total < static_cast<std::int64_t>(lengths.size())) return result;

  std::vector<double> out;
  std::int64_t f = 0;
  for (std::size_t j = 0; j + 1 < lengths.size(); ++j) {
    const std::int64_t m = cuts[j], l = cuts[j + 1];
    const std::int64_t t = std::max<std::int64_t>(m - f, 1);
    const double radius = std::min(static_cast<double>(t) / rate * 0.25, 0.2);
    const double planned = static_cast<double>(m) / rate;
    std::optional<double> best;
    for (double beat : beats) {
      const double distance = std::abs(beat - planned);
      if (distance <= radius && (!best || distance < std::abs(*best - planned))) best = beat;
    }
    std::int64_t cut = m;
    if (best) {
      const std::int64_t g = round_half_away(*best * rate);
      // The cut moves only if the clips on both sides keep about half their frames. Two 2 s clips
      // at 30 fps with a beat at 2.1 s: g = 63 leaves 63 and 57 frames, both above 30, so the
      // lengths become 2.1 and 1.9.
      if (g - f >= t / 2 && l - g >= std::max<std::int64_t>(l - m, 1) / 2) cut = g;
    }
    if (cut != m) ++result.moved;
    out.push_back(static_cast<double>(cut - f) / rate);
    f = cut;
  }
  // The last clip takes the remaining frames, which keeps the total unchanged.
  out.push_back(static_cast<double>(total - f) / rate);
  result.lengths = std::move(out);
  return result;
}

}  // namespace lm
