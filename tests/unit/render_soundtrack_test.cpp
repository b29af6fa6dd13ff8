#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "core/text.h"
#include "render/soundtrack.h"

namespace lm {
namespace {

std::vector<std::int64_t> frames_of(const std::vector<double>& lengths, double fps) {
  std::vector<std::int64_t> out;
  for (double l : lengths) out.push_back(round_half_away(l * fps));
  return out;
}

TEST(RenderSplit, FixedLengthExamples) {
  struct Case {
    double total, min_len, max_len;
    std::uint32_t fps;
    std::vector<std::int64_t> want;  // frames
  };
  std::vector<std::int64_t> nine_then_120(9, 90);
  nine_then_120.push_back(120);
  const Case cases[] = {
      {30, 3, 3, 30, std::vector<std::int64_t>(10, 90)},
      {31, 3, 3, 30, nine_then_120},
      {20 * 60, 3, 3, 30, std::vector<std::int64_t>(120, 300)},  // the 120-clip floor
      {0, 3, 3, 30, {1}},
      {std::nan(""), 3, 3, 30, {1}},
      {5, 3, 3, 0, {5}},  // 0 fps counts as 1; the 2-frame rest is below the minimum and joins the clip
      {5, 0, 0, 10, std::vector<std::int64_t>(50, 1)},  // minimum of 0.1 s = 1 frame
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.total));
    Rng rng(7);
    const auto lengths = split_durations(c.total, c.min_len, c.max_len, c.fps, rng);
    EXPECT_EQ(frames_of(lengths, c.fps == 0 ? 1 : c.fps), c.want);
  }
}

TEST(RenderSplit, RandomLengthsStayInRangeAndAddUp) {
  for (std::uint64_t seed : {1ull, 99ull, 0x9e3779b97f4a7c15ull}) {
    Rng rng(seed);
    const auto lengths = split_durations(62.5, 2, 5, 30, rng);
    const auto frames = frames_of(lengths, 30);
    EXPECT_EQ(std::accumulate(frames.begin(), frames.end(), std::int64_t{0}), 1875);
    for (std::size_t i = 0; i + 1 < frames.size(); ++i) {
      EXPECT_GE(frames[i], 60);
      EXPECT_LE(frames[i], 150);
    }
    // The last may absorb a rest shorter than the minimum.
    EXPECT_GE(frames.back(), 60);
    EXPECT_LT(frames.back(), 210);
    for (double l : lengths) EXPECT_DOUBLE_EQ(l * 30, std::round(l * 30));
  }
}

TEST(RenderSplit, DrawsFromTheJobStateAndIsBoundedForHugeInput) {
  Rng a(42), b(42);
  EXPECT_EQ(split_durations(60, 2, 5, 30, a), split_durations(60, 2, 5, 30, b));
  EXPECT_EQ(a.state(), b.state());
  EXPECT_NE(a.state(), Rng(42).state());

  // Lengths beyond six hours count as six hours; nothing overflows.
  Rng rng(3);
  const auto lengths = split_durations(1e300, 1e300, std::numeric_limits<double>::infinity(), 120, rng);
  EXPECT_EQ(lengths, std::vector<double>{21600.0});
  const auto many = split_durations(21600, 0.01, 0.01, 120, rng);
  EXPECT_EQ(many.size(), 120u);
  EXPECT_DOUBLE_EQ(std::accumulate(many.begin(), many.end(), 0.0), 21600.0);
}

TEST(RenderMux, LoopsOnlyWhenTheSongIsClearlyShorter) {
  auto args = [](double audio, double video) { return mux_args("/t/v.mp4", "/m/a.mp3", audio, video, "/t/o.mp4"); };
  const std::vector<std::string> looped{"-y", "-i", "file:/t/v.mp4", "-stream_loop", "-1", "-i", "file:/m/a.mp3",
                                        "-map", "0:v:0", "-map", "1:a:0", "-c:v", "copy", "-c:a", "aac",
                                        "-b:a", "192k", "-t", "10.000", "-movflags", "+faststart", "file:/t/o.mp4"};
  EXPECT_EQ(args(4, 10), looped);
  std::vector<std::string> once = looped;
  once.erase(once.begin() + 3, once.begin() + 5);
  EXPECT_EQ(args(9.95, 10), once);
  EXPECT_EQ(args(0, 10), once);  // unmeasured audio is used once
  const auto negative = args(4, -2);
  EXPECT_EQ(negative[negative.size() - 4], "0.000");
}

// The music fades out only where the video cuts it: shorter than the track, or looped and
// ended part-way. A track that ends with the video, or that could not be measured, keeps its
// own ending.
TEST(RenderMux, FadesOutWhereTheVideoCutsTheTrack) {
  const std::pair<std::pair<double, double>, std::string> cases[] = {
      {{60, 20}, "afade=t=out:st=18.500:d=1.500:curve=qua"},   // cut: 1.5 s
      {{60, 6}, "afade=t=out:st=4.500:d=1.500:curve=qua"},
      {{60, 4}, "afade=t=out:st=3.000:d=1.000:curve=qua"},     // under 6 s: a quarter
      {{4, 10}, "afade=t=out:st=8.500:d=1.500:curve=qua"},     // looped, ends part-way
      {{10, 9.95}, ""},                                        // ends with the video
      {{10, 10.05}, ""},
      {{10, 10}, ""},
      {{0, 10}, ""},                                           // unmeasured
      {{10, 0}, ""},
  };
  for (const auto& [lengths, fade] : cases) {
    EXPECT_EQ(cut_fade(lengths.first, lengths.second), fade) << lengths.first << " " << lengths.second;
  }
  // Filters go to the music, after the maps; without them the arguments are the plain mux's.
  const auto args = mux_args("/t/v.mp4", "/m/a.mp3", 60, 20, "/t/o.mp4", "volume=2.00dB");
  const auto at = std::find(args.begin(), args.end(), "-af");
  ASSERT_NE(at, args.end());
  EXPECT_EQ(*(at + 1), "volume=2.00dB");
  EXPECT_EQ(*(at - 1), "1:a:0");
  EXPECT_EQ(mux_args("/t/v.mp4", "/m/a.mp3", 60, 20, "/t/o.mp4", ""),
            mux_args("/t/v.mp4", "/m/a.mp3", 60, 20, "/t/o.mp4"));
}

}  // namespace
}  // namespace lm
