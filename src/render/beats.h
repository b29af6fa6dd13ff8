#pragma once
// Finding the music's beats from its loudness envelope, and moving cuts onto them.
#include <cstdint>
#include <string>
#include <vector>

namespace lm {

struct EnvelopeSample {
  double time = 0;
  double amplitude = 0;
};

std::vector<double> detect_beats(const std::string& ffmpeg, const std::string& audio);
// The parts of detect_beats after the ffmpeg run, for testing on synthetic input.
std::vector<EnvelopeSample> parse_astats(const std::string& output);
std::vector<double> pick_beats(const std::vector<EnvelopeSample>& envelope);

struct SnapResult {
  std::vector<double> lengths;
  std::size_t moved = 0;
};
SnapResult snap_to_beats(const std::vector<double>& lengths, const std::vector<double>& beats,
                         std::uint32_t fps);

}  // namespace lm
