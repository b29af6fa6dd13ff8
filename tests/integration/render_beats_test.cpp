#include <gtest/gtest.h>

#include <cmath>

#include "render/beats.h"
#include "support/testing.h"

namespace lm {
namespace {

using namespace lm::testing;

TEST(RenderBeatsReal, ClickTrackAt120Bpm) {
  TempDir dir;
  const std::string track = make_click_track(dir.file("clicks.wav"), 6.0, 120);
  const auto beats = detect_beats("ffmpeg", track);
  // Clicks every 0.5 s; the one at 0 has no rise before it to be seen.
  ASSERT_GE(beats.size(), 11u);
  ASSERT_LE(beats.size(), 12u);
  std::vector<bool> found(12, false);
  for (double t : beats) {
    const long k = std::lround(t / 0.5);
    EXPECT_NEAR(t, k * 0.5, 0.03) << t;
    if (k >= 0 && k < 12) found[static_cast<std::size_t>(k)] = true;
  }
  for (std::size_t k = 1; k < 12; ++k) EXPECT_TRUE(found[k]) << "click " << k;
}

TEST(RenderBeatsReal, NothingToFind) {
  TempDir dir;
  const std::string silent = dir.file("silence.wav");
  ASSERT_EQ(sh("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i anullsrc=r=44100:cl=mono -t 3 " +
               shq(silent)),
            0);
  EXPECT_TRUE(detect_beats("ffmpeg", silent).empty());
  write_file(dir.file("junk.mp3"), "not audio at all");
  EXPECT_TRUE(detect_beats("ffmpeg", dir.file("junk.mp3")).empty());
  EXPECT_TRUE(detect_beats(dir.file("no-ffmpeg"), silent).empty());
}

}  // namespace
}  // namespace lm
