#include <gtest/gtest.h>

#include "render/fit.h"

namespace lm {
namespace {

TEST(RenderFit, NamesReadBackAndNothingElseReads) {
  for (const Fit fit : {Fit::Cover, Fit::Blur, Fit::Black, Fit::Auto}) EXPECT_EQ(fit_from_name(fit_name(fit)), fit);
  for (const char* name : {"", "Cover", "blur ", "fill", "contain"}) EXPECT_FALSE(fit_from_name(name)) << name;
}

// Auto covers while covering keeps at least 70 % of the picture, exactly at the threshold too.
TEST(RenderFit, AutoDecidesByTheAreaACoverKeeps) {
  struct Case {
    std::uint32_t pw, ph, fw, fh;
    double kept;
    Fit decided;
  };
  const Case cases[] = {
      {4000, 3000, 1920, 1080, 0.75, Fit::Cover},    // a phone photo in a landscape video
      {4000, 3000, 1080, 1920, 0.421875, Fit::Blur},  // ... and in a vertical one
      {3000, 4000, 1920, 1080, 0.421875, Fit::Blur},
      {1920, 1080, 1920, 1080, 1.0, Fit::Cover},
      {3000, 4000, 1080, 1920, 0.75, Fit::Cover},
      {1000, 700, 320, 320, 0.7, Fit::Cover},
      {1000, 698, 320, 320, 0.698, Fit::Blur},
      {700, 1000, 320, 320, 0.7, Fit::Cover},
      {699, 1000, 320, 320, 0.699, Fit::Blur},
      {0, 0, 320, 240, 1.0, Fit::Cover},  // an unmeasured picture counts as the frame's shape
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.pw) + "x" + std::to_string(c.ph) + " in " + std::to_string(c.fw) + "x" +
                 std::to_string(c.fh));
    EXPECT_NEAR(cover_kept(c.pw, c.ph, c.fw, c.fh), c.kept, 1e-12);
    EXPECT_EQ(fit_for_size(Fit::Auto, c.pw, c.ph, c.fw, c.fh), c.decided);
    for (const Fit fit : {Fit::Cover, Fit::Blur, Fit::Black}) EXPECT_EQ(fit_for_size(fit, c.pw, c.ph, c.fw, c.fh), fit);
  }
}

TEST(RenderFit, WholeUnlessACoverCutsMoreThanAFewPixels) {
  EXPECT_TRUE(shown_whole(Fit::Blur, 4000, 3000, 1080, 1920));
  EXPECT_TRUE(shown_whole(Fit::Black, 4000, 3000, 1080, 1920));
  EXPECT_FALSE(shown_whole(Fit::Cover, 4000, 3000, 1080, 1920));
  EXPECT_FALSE(shown_whole(Fit::Cover, 4000, 3000, 1920, 1080));
  EXPECT_TRUE(shown_whole(Fit::Cover, 4032, 3024, 1440, 1080));
  EXPECT_TRUE(shown_whole(Fit::Cover, 1919, 1080, 1920, 1080));
}

// The composition itself is checked on real frames (integration tests); here the sizes reach it.
TEST(RenderFit, FilterTextsCarryTheirSizes) {
  const std::string bt709 = ":out_color_matrix=bt709:out_range=tv:flags=bicubic+accurate_rnd+full_chroma_int,format=yuv420p";
  EXPECT_EQ(fit_filter(Fit::Cover, 2880, 1620),
            "scale=2880:1620:force_original_aspect_ratio=increase" + bt709 + ",crop=2880:1620");
  EXPECT_EQ(fit_filter(Fit::Auto, 2880, 1620), fit_filter(Fit::Cover, 2880, 1620));
  EXPECT_EQ(fit_filter(Fit::Black, 1080, 1920),
            "scale=1080:1920:force_original_aspect_ratio=decrease" + bt709 +
                ",pad=1080:1920:(ow-iw)/2:(oh-ih)/2:color=black");

  const std::string blur = fit_filter(Fit::Blur, 1620, 2880);
  for (const std::string part : {
           "split[fit_picture][fit_copy];[fit_copy]scale=202:360:force_original_aspect_ratio=increase",
           ",crop=202:360,gblur=sigma=10.1,lutyuv=y=", ",scale=1620:2880:flags=bicubic[fit_back];",
           "[fit_picture]scale=1620:2880:force_original_aspect_ratio=decrease",
           "[fit_back][fit_front]overlay="}) {
    EXPECT_NE(blur.find(part), std::string::npos) << part << "\n" << blur;
  }
  // The smallest frame still blurs a copy of 2x2.
  EXPECT_NE(fit_filter(Fit::Blur, 2, 2).find("crop=2:2,gblur=sigma=0.1,"), std::string::npos);
}

}  // namespace
}  // namespace lm
