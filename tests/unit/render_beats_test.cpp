#include <gtest/gtest.h>

#include <cmath>
#include <numeric>

#include "render/beats.h"

namespace lm {
namespace {

TEST(RenderBeatsParse, ReadsTimedLevelsOnly) {
  const std::string out =
      "frame:0    pts:0       pts_time:0\n"
      "lavfi.astats.Overall.RMS_level=-inf\n"
      "frame:1    pts:1024    pts_time:0.02322\n"
      "lavfi.astats.Overall.RMS_level=-20.000000\n"
      "lavfi.astats.Overall.RMS_level=-10\n"           // no frame line of its own
      "frame:2 pts:2048 pts_time:N/A\n"
      "lavfi.astats.Overall.RMS_level=-6\n"            // its time did not parse
      "frame:3 pts:3072 pts_time:0.0696\n"
      "lavfi.astats.Overall.RMS_level=nonsense\n"
      "lavfi.astats.Overall.RMS_level=0\n"             // time cleared by the line before
      "something else\n"
      "  frame:4\tpts:4096 pts_time:0.1\r\n"
      "lavfi.astats.Overall.RMS_level= 0 \r\n";
  const auto samples = parse_astats(out);
  ASSERT_EQ(samples.size(), 3u);
  EXPECT_DOUBLE_EQ(samples[0].time, 0);
  EXPECT_DOUBLE_EQ(samples[0].amplitude, 0);
  EXPECT_DOUBLE_EQ(samples[1].time, 0.02322);
  EXPECT_NEAR(samples[1].amplitude, 0.1, 1e-12);
  EXPECT_DOUBLE_EQ(samples[2].time, 0.1);
  EXPECT_DOUBLE_EQ(samples[2].amplitude, 1.0);
}

// An envelope sampled every 25 ms: quiet, with full-scale spikes at the given indices.
std::vector<EnvelopeSample> envelope(std::size_t count, const std::vector<std::size_t>& spikes,
                                     double floor = 0.01) {
  std::vector<EnvelopeSample> env;
  for (std::size_t i = 0; i < count; ++i) env.push_back({i * 0.025, floor});
  for (auto s : spikes) env[s].amplitude = 1.0;
  return env;
}

TEST(RenderBeatsPick, FindsRegularOnsets) {
  std::vector<std::size_t> spikes;
  for (std::size_t i = 10; i < 200; i += 20) spikes.push_back(i);
  const auto beats = pick_beats(envelope(200, spikes));
  ASSERT_EQ(beats.size(), spikes.size());
  // The three-sample smoothing makes a flat top; its first sample is the beat.
  for (std::size_t k = 0; k < spikes.size(); ++k) EXPECT_NEAR(beats[k], (spikes[k] - 1) * 0.025, 1e-9);
}

TEST(RenderBeatsPick, RefusesWhatIsNotAPulse) {
  EXPECT_TRUE(pick_beats(envelope(7, {3})).empty());            // too few samples
  EXPECT_TRUE(pick_beats(envelope(100, {}, 0.0)).empty());      // silence
  EXPECT_TRUE(pick_beats(envelope(100, {}, 0.3)).empty());      // steady tone
  auto frozen = envelope(50, {20, 40});
  for (auto& s : frozen) s.time = 1.0;                          // no positive step
  EXPECT_TRUE(pick_beats(frozen).empty());
  auto nan_level = envelope(100, {50});
  nan_level[30].amplitude = std::nan("");
  EXPECT_EQ(pick_beats(nan_level).size(), 1u);
}

TEST(RenderBeatsPick, PeaksCloserThanTheGapGiveOneBeat) {
  // 0.1 s apart with a 25 ms period: the minimum gap is 9 samples.
  const auto beats = pick_beats(envelope(120, {40, 44}));
  ASSERT_EQ(beats.size(), 1u);
  EXPECT_NEAR(beats[0], 39 * 0.025, 1e-9);
}

TEST(RenderBeatsSnap, MovesCutsOntoNearbyBeats) {
  struct Case {
    std::vector<double> lengths;
    std::vector<double> beats;
    std::vector<int> want_frames;
    std::size_t moved;
  };
  const Case cases[] = {
      {{3, 3, 3}, {2.9, 6.5}, {87, 93, 90}, 1},        // 6.5 is outside the 0.2 s radius of 6.0
      {{0.4, 3}, {0.25}, {12, 90}, 0},                 // radius min(0.1, 0.2)
      {{3, 3}, {2.875, 3.125}, {86, 94}, 1},           // equal distance: the earlier beat
      {{3, 0.2, 3}, {3.19}, {90, 6, 90}, 0},           // would leave the next clip under half
      {{1, 3}, {0.8}, {24, 96}, 1},                    // exactly on the radius
      {{3}, {2.9}, {90}, 0},
      {{3, 3}, {}, {90, 90}, 0},
  };
  for (const auto& c : cases) {
    const auto r = snap_to_beats(c.lengths, c.beats, 30);
    std::vector<int> frames;
    for (double l : r.lengths) frames.push_back(static_cast<int>(std::lround(l * 30)));
    EXPECT_EQ(frames, c.want_frames);
    EXPECT_EQ(r.moved, c.moved);
    EXPECT_NEAR(std::accumulate(r.lengths.begin(), r.lengths.end(), 0.0),
                std::accumulate(c.lengths.begin(), c.lengths.end(), 0.0), 1e-9);
  }
  // Fewer frames than clips: unchanged.
  const std::vector<double> tiny{0.01, 0.01};
  EXPECT_EQ(snap_to_beats(tiny, {0.01}, 30).lengths, tiny);
  // 0 fps counts as 1.
  EXPECT_EQ(snap_to_beats({4, 4}, {3.9}, 0).lengths, (std::vector<double>{4, 4}));
}

}  // namespace
}  // namespace lm
