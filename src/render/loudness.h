#pragma once
// Bringing music to the level the short-video platforms play at: -14 LUFS integrated, true
// peak at most -1 dBTP. Two passes: ffmpeg's ebur128 measures the audio exactly as the output
// will use it (its loop, its length, its fades), then one fixed gain is applied, with a
// limiter only where that gain would lift the peaks past the ceiling. A fixed gain keeps the
// music's own dynamics: nothing rides the level, so short videos do not pump. (loudnorm's
// second pass keeps its fixed gain only for music with a measured loudness range above 0 and
// within its target, and otherwise rides the level in 3 s windows and resamples to 192 kHz:
// a steady tone or a loop with a beat already fails that.)
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/job.h"
#include "core/result.h"

namespace lm {

inline constexpr double kTargetLoudness = -14.0;  // LUFS

struct Loudness {
  double integrated = 0;  // LUFS; ebur128 answers -70 for silence and audio under 0.4 s
  double true_peak = 0;   // dBTP
};

// The integrated loudness and true peak of the summary ebur128 (peak=true) prints at its end;
// nothing unless the text holds both.
std::optional<Loudness> parse_loudness_summary(std::string_view log);

// A fixed gain, and whether the limiter must hold the peaks it lifts.
struct Levelling {
  double gain_db = 0;
  bool limit = false;
};
// Nothing for music that is silent or nearly so (below -50 LUFS): raising it would raise
// only its noise.
std::optional<Levelling> plan_levelling(const Loudness& measured);

// The filters applying it to audio at sample_rate (0 when unknown: taken as 48 kHz). The
// limiter works at four times the rate, so that it holds the peaks between samples too, and
// its ceiling leaves the encoder room for the overshoot it adds.
std::string levelling_filters(const Levelling& plan, std::uint32_t sample_rate);

// What the output will play: the input arguments (options and "-i" file), the filters the
// output applies before levelling ("" for none), and the seconds it plays (0: to the end).
struct AudioSource {
  std::vector<std::string> input;
  std::string filters;
  double seconds = 0;
};
// The arguments of the measuring run (after the runner's own prefix).
std::vector<std::string> loudness_args(const AudioSource& source);

// Measures the source and answers the filters that level it, to append after source.filters:
// "" when the music stays as it is. `name` words the log lines: a technical line with the
// measurement, or a user's warn line for music left as it is (nearly silent, or not
// measurable). Errors: only the cancel marker.
Result<std::string> level_music(const std::string& ffmpeg, const AudioSource& source,
                                std::uint32_t sample_rate, const std::string& name,
                                const JobContext& job);

}  // namespace lm
