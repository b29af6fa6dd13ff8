#include <gtest/gtest.h>

#include <cmath>

#include "render/beats.h"
#include "support/testing.h"

namespace lm {
namespace {

using namespace lm::testing;

// Compressed music decodes in frames of 1,024 (AAC) or 1,152 (MP3) samples, the frame sizes
// the picker is tuned for. A beat is the start of the audio frame where the loudness rises, so
// the bursts last longer than two frames: a burst inside one frame reads up to two frames early.
class RenderBeatsClicks : public ::testing::TestWithParam<std::string> {};

std::string make_drum_track(const std::string& path, double seconds, int bpm) {
  const std::string expr = "if(lt(mod(t\\," + std::to_string(60.0 / bpm) + ")\\,0.08)\\,random(0)*2-1\\,0)";
  const int rc = sh("ffmpeg -hide_banner -loglevel error -nostdin -y -f lavfi -i " +
                    shq("aevalsrc=" + expr + ":s=44100:d=" + std::to_string(seconds)) + " " + shq(path));
  EXPECT_EQ(rc, 0);
  return path;
}

TEST_P(RenderBeatsClicks, FindsEveryClickAt120Bpm) {
  TempDir dir;
  const std::string track = make_drum_track(dir.file("clicks." + GetParam()), 6.0, 120);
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

INSTANTIATE_TEST_SUITE_P(Formats, RenderBeatsClicks, ::testing::Values("m4a", "mp3"));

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
