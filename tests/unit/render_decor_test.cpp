/*
 * Checks what is painted over frames: overlays converted from RGBA to YUV and blended by alpha and
 * opacity, and fades from and to black. The frame numbers that decide when an overlay or fade
 * shows also shape the text from key_for, so that stretches of frames with different decoration
 * get different keys. The frames are small in-memory pictures that start out black.
 */
#include <gtest/gtest.h>

#include <vector>

#include "render/decor.h"
#include "render/overlay.h"

namespace lm {
namespace {

// A 2x2 overlay of one colour and one alpha.
Overlay solid(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  std::vector<std::uint8_t> rgba;
  for (int i = 0; i < 4; ++i) rgba.insert(rgba.end(), {r, g, b, a});
  return overlay_from_rgba(rgba, 2, 2);
}

TEST(Overlay, ConvertsWithTheBt709MatrixToLimitedRange) {
  struct Case {
    std::uint8_t r, g, b;
    int y, u, v;
  };
  // White, black, and the pure primaries' limited-range BT.709 values.
  const Case cases[] = {{255, 255, 255, 235, 128, 128}, {0, 0, 0, 16, 128, 128},
                        {255, 0, 0, 63, 102, 240},      {0, 255, 0, 173, 42, 26},
                        {0, 0, 255, 32, 240, 118}};
  for (const Case& c : cases) {
    const Overlay o = solid(c.r, c.g, c.b, 255);
    // Luma must be exact, while chroma may be one step off. Red, for example, is 16 + 219 * 0.2126
    // = 62.56, rounded to 63.
    EXPECT_EQ(o.picture.y()[0], c.y) << int(c.r) << "," << int(c.g) << "," << int(c.b);
    EXPECT_NEAR(o.picture.u()[0], c.u, 1);
    EXPECT_NEAR(o.picture.v()[0], c.v, 1);
  }
}

TEST(Overlay, BlendsByAlphaAndOpacityInsideItsBox) {
  Frame frame(8, 8);  // black
  Overlay o = solid(255, 255, 255, 255);
  o.left = 2;
  o.top = 4;
  blend_overlay(frame, o, 1.0);
  EXPECT_EQ(frame.y()[4 * 8 + 2], 235);
  EXPECT_EQ(frame.y()[4 * 8 + 1], 16);  // outside the box
  EXPECT_EQ(frame.y()[3 * 8 + 2], 16);
  Frame half(8, 8);
  blend_overlay(half, o, 0.5);
  EXPECT_NEAR(half.y()[4 * 8 + 2], (16 + 235) / 2, 1);
  Frame clear(8, 8);
  blend_overlay(clear, solid(255, 255, 255, 0), 1.0);
  EXPECT_EQ(clear.y()[0], 16);
}

TEST(Overlay, ShowsOnItsFramesAndFadesOut) {
  Overlay o;
  o.first = 10;
  o.count = 20;
  o.fade = 4;
  EXPECT_EQ(o.opacity_at(9), 0.0);
  EXPECT_EQ(o.opacity_at(10), 1.0);
  // The overlay covers frames 10 to 29 and fades over the last 4, 26 to 29; frame 29 is still
  // faintly visible.
  EXPECT_EQ(o.opacity_at(25), 1.0);
  EXPECT_GT(o.opacity_at(26), o.opacity_at(27));
  EXPECT_GT(o.opacity_at(29), 0.0);
  EXPECT_EQ(o.opacity_at(30), 0.0);
  o.count = 0;  // to the end
  EXPECT_EQ(o.opacity_at(100000), 1.0);
}

TEST(FrameDecor, FadesFromAndToBlackOverItsFrames) {
  FrameDecor d;
  d.fade_in = 10;
  d.fade_out = 10;
  d.total_frames = 100;
  // apply changes the frame in place, so each call starts from a new one with all 16 luma samples
  // at 200.
  const auto luma_after = [&](std::int64_t f) {
    Frame frame(4, 4);
    std::fill_n(frame.y(), 16, std::uint8_t{200});
    d.apply(frame, f);
    return int(frame.y()[0]);
  };
  EXPECT_EQ(luma_after(0), 16);
  EXPECT_EQ(luma_after(99), 16);
  EXPECT_EQ(luma_after(50), 200);
  for (int f = 1; f <= 10; ++f) EXPECT_GT(luma_after(f), luma_after(f - 1)) << f;
  for (int f = 90; f < 99; ++f) EXPECT_GT(luma_after(f), luma_after(f + 1)) << f;
}

TEST(FrameDecor, KeysOnlyWhatTouchesARange) {
  FrameDecor d;
  d.fade_in = 15;
  d.fade_out = 15;
  d.total_frames = 300;
  Overlay title;
  title.identity = "t";
  title.count = 90;
  title.fade = 10;
  d.overlays.push_back(title);
  // key_for takes a first frame and a count. The fades lie on frames 0 to 14 and 285 to 299 and
  // the title ends at frame 89, so 150 to 189 is untouched and its key is empty.
  EXPECT_EQ(d.key_for(150, 40), "");                      // middle: nothing shows
  EXPECT_EQ(d.key_for(20, 40), "|ot");                    // the title in full
  // The title fades over frames 80 to 89, which is 20 frames into the range from 60 but 30 into
  // the one from 50.
  EXPECT_NE(d.key_for(60, 40), d.key_for(50, 40));        // where its fade falls matters
  EXPECT_NE(d.key_for(0, 40).find("|i15@0"), std::string::npos);
  EXPECT_NE(d.key_for(280, 20).find("|e15@20"), std::string::npos);
}

}  // namespace
}  // namespace lm
