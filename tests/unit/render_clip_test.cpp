#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render/clip.h"

namespace lm {
namespace {

TEST(RenderEffects, SixEffectsInFixedOrder) {
  const std::vector<std::pair<std::string, std::string>> want{
      {"zoom-in", "由远及近（放大）"}, {"zoom-out", "由近到远（缩小）"}, {"pan-left", "从左到右"},
      {"pan-right", "从右到左"},       {"pan-down", "从上到下"},         {"pan-up", "从下到上"}};
  ASSERT_EQ(effects().size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(effects()[i].id, want[i].first);
    EXPECT_EQ(effects()[i].label, want[i].second);
    EXPECT_EQ(effect_index(want[i].first), static_cast<int>(i));
  }
  EXPECT_EQ(effect_index("zoom"), -1);
  EXPECT_EQ(effect_index(""), -1);
}

TEST(RenderClipNumbers, ClampsEveryRequestValue) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Case {
    std::uint32_t w, h, fps;
    double zoom, duration;
    ClipNumbers want;
  };
  const Case cases[] = {
      {1920, 1080, 30, 1.5, 3.0, {1920, 1080, 30, 1.5, 90, 2880, 1620}},
      {720, 1280, 30, 1.5, 3.0, {720, 1280, 30, 1.5, 90, 1440, 2560}},
      {1081, 3, 30, 1.5, 3.0, {1080, 2, 30, 1.5, 90, 2160, 4}},
      {1, 1, 0, 1.5, 3.0, {2, 2, 1, 1.5, 3, 4, 4}},
      {4000, 4000, 240, 1.5, 1.0, {4000, 4000, 120, 1.5, 120, 4000, 4000}},
      {40000, 1000, 30, 50, 0.05, {16384, 1000, 30, 10, 2, 16384, 1000}},
      {100, 100, 30, kNaN, kNaN, {100, 100, 30, 1.0, 2, 200, 200}},
      {100, 100, 30, kInf, -5, {100, 100, 30, 1.0, 2, 200, 200}},
      {100, 100, 120, 0.5, 1e300, {100, 100, 120, 1.0, 21600LL * 120, 200, 200}},
      {100, 100, 30, 1.5, kInf, {100, 100, 30, 1.5, 21600LL * 30, 200, 200}},
      {100, 100, 30, 1.5, 1.0 / 60, {100, 100, 30, 1.5, 2, 200, 200}},  // 0.5 frames
      {100, 100, 30, 1.5, 0.05, {100, 100, 30, 1.5, 2, 200, 200}},       // 1.5 rounds to 2
      {100, 100, 30, 1.5, 0.1, {100, 100, 30, 1.5, 3, 200, 200}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " fps " + std::to_string(c.fps) +
                 " d " + std::to_string(c.duration));
    const ClipNumbers n = clip_numbers(c.w, c.h, c.fps, c.zoom, c.duration);
    EXPECT_EQ(n.width, c.want.width);
    EXPECT_EQ(n.height, c.want.height);
    EXPECT_EQ(n.fps, c.want.fps);
    EXPECT_EQ(n.zoom, c.want.zoom);
    EXPECT_EQ(n.frames, c.want.frames);
    EXPECT_EQ(n.work_width, c.want.work_width);
    EXPECT_EQ(n.work_height, c.want.work_height);
  }
}

TEST(RenderClipNumbers, StillDurationIsAtLeastOneFrame) {
  EXPECT_DOUBLE_EQ(still_duration(3.0, 30), 3.0);
  EXPECT_DOUBLE_EQ(still_duration(0.0, 30), 1.0 / 30);
  EXPECT_DOUBLE_EQ(still_duration(-2.0, 25), 1.0 / 25);
  EXPECT_DOUBLE_EQ(still_duration(std::nan(""), 0), 1.0);
  EXPECT_DOUBLE_EQ(still_duration(1e12, 30), 21600.0);
}

TEST(RenderClipFilter, StillFormsExactTexts) {
  struct Case {
    std::uint32_t w, h, fps;
    double zoom, duration;
    std::string effect, want;
  };
  const std::string tail = ",setsar=1,setparams=range=tv:color_primaries=bt709:color_trc=bt709:colorspace=bt709";
  const std::string bt709 = ":out_color_matrix=bt709:out_range=tv:flags=bicubic+accurate_rnd+full_chroma_int,format=yuv420p";
  const Case cases[] = {
      // No visible zoom: a still picture cropped to fill the frame.
      {1920, 1080, 30, 1.0001, 3.0, "zoom-in",
       "scale=2880:1620:force_original_aspect_ratio=increase" + bt709 +
           ",crop=2880:1620,setsar=1,scale=1920:1080" + tail},
      {1920, 1080, 30, 1.0, 3.0, "pan-up",
       "scale=2880:1620:force_original_aspect_ratio=increase" + bt709 +
           ",crop=2880:1620,setsar=1,scale=1920:1080" + tail},
      // No effect: the whole picture inside the frame with black bars.
      {1081, 1, 30, 1.5, 3.0, "",
       "scale=1080:2:force_original_aspect_ratio=decrease" + bt709 +
           ",pad=1080:2:(ow-iw)/2:(oh-ih)/2:color=black" + tail},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.effect + " zoom " + std::to_string(c.zoom));
    EXPECT_EQ(clip_filter(c.w, c.h, c.fps, c.zoom, c.duration, c.effect), c.want);
  }
}

// The motion's exact path is checked on real frames (integration tests); here its frame
// arithmetic: work size, frame count, zoom and path of each effect reach the filter text.
TEST(RenderClipFilter, MotionFormsCarryTheirNumbers) {
  struct Case {
    std::uint32_t w, h, fps;
    double zoom, duration;
    std::string effect;
    std::vector<std::string> parts;
  };
  const Case cases[] = {
      {1080, 1920, 30, 1.5, 3.0, "zoom-in",
       {"scale=1620:2880:force_original_aspect_ratio=increase:", ",crop=1620:2880,setsar=1,zoompan=",
        "st(0,1+(1.5-1)*(on)/89)", "st(3,(1620-ld(1))/2)", "st(4,(2880-ld(2))/2)",
        ":d=90:s=1086x1926:fps=30,perspective=", "st(0,1+(1.5-1)*((on-1))/89)",
        ":interpolation=cubic:eval=frame,crop=1080:1920:0:0,setsar=1,setparams="}},
      {320, 240, 10, 1.5, 1.0, "zoom-out", {"st(0,1.5-(1.5-1)*(on)/9)", ":d=10:s=326x246:fps=10,"}},
      {320, 240, 10, 1.25, 1.0, "pan-left", {"st(0,1.25)", "st(3,(640-ld(1))*(on)/9)", "st(4,(480-ld(2))/2)"}},
      {320, 240, 10, 1.25, 1.0, "pan-right", {"st(3,(640-ld(1))*(1-(on)/9))"}},
      {320, 240, 10, 1.25, 1.0, "pan-down", {"st(3,(640-ld(1))/2)", "st(4,(480-ld(2))*(on)/9)"}},
      // Zoom 2 is written "2"; 0.05 s is two frames.
      {320, 240, 30, 2.0, 0.05, "pan-up", {"st(0,2)", "st(4,(480-ld(2))*(1-(on)/1))", ":d=2:"}},
      // An unknown id moves like zoom-in; a zoom beyond 10 is held at 10.
      {320, 240, 10, 50, 1.0, "spin", {"st(0,1+(10-1)*(on)/9)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.effect);
    const std::string text = clip_filter(c.w, c.h, c.fps, c.zoom, c.duration, c.effect);
    for (const auto& part : c.parts) EXPECT_NE(text.find(part), std::string::npos) << part << "\n" << text;
  }
}

TEST(RenderEncoderArgs, HardwareBitrateOnlyWhenOptsHaveNone) {
  struct Case {
    std::vector<std::string> opts;
    std::string bitrate;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{}, "6M", {"-c:v", "enc", "-b:v", "6000000", "-pix_fmt", "yuv420p"}},
      {{"-preset", "veryfast"}, " 8M\u3000", {"-c:v", "enc", "-preset", "veryfast", "-b:v", "8000000", "-pix_fmt", "yuv420p"}},
      {{}, "5.5m", {"-c:v", "enc", "-b:v", "5500000", "-pix_fmt", "yuv420p"}},
      {{"-b:v", "5M"}, "6M", {"-c:v", "enc", "-b:v", "5M", "-pix_fmt", "yuv420p"}},
      {{"-b:v:0", "5M", "-g", "60"}, "6M", {"-c:v", "enc", "-b:v:0", "5M", "-g", "60", "-pix_fmt", "yuv420p"}},
      // A trailing "-b:v" has no value of its own, so the bitrate is still added.
      {{"-rc", "vbr", "-b:v"}, "6M", {"-c:v", "enc", "-rc", "vbr", "-b:v", "-b:v", "6000000", "-pix_fmt", "yuv420p"}},
      {{}, "   ", {"-c:v", "enc", "-pix_fmt", "yuv420p"}},
  };
  const std::vector<std::string> tags{"-color_primaries", "bt709", "-color_trc", "bt709",
                                      "-colorspace", "bt709", "-color_range", "tv"};
  for (const auto& c : cases) {
    EncoderChoice enc;
    enc.name = "enc";
    enc.opts = c.opts;
    std::vector<std::string> want = c.want;
    want.insert(want.end(), tags.begin(), tags.end());
    EXPECT_EQ(encoder_args(enc, c.bitrate), want);
  }
}

TEST(RenderEncoderArgs, Libx264KeepsItsCrfUnderABitrateCeiling) {
  struct Case {
    std::vector<std::string> opts;
    std::string bitrate;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{"-preset", "medium", "-crf", "23"}, "800k",
       {"-c:v", "libx264", "-preset", "medium", "-crf", "23", "-maxrate", "800000", "-bufsize", "1600000",
        "-pix_fmt", "yuv420p"}},
      {{}, "5.5M", {"-c:v", "libx264", "-maxrate", "5500000", "-bufsize", "11000000", "-pix_fmt", "yuv420p"}},
      {{"-crf", "23"}, "6000000",
       {"-c:v", "libx264", "-crf", "23", "-maxrate", "6000000", "-bufsize", "12000000", "-pix_fmt", "yuv420p"}},
      // A text that is no bitrate never reaches ffmpeg as one (the request reader refuses it first).
      {{"-crf", "23"}, "abc", {"-c:v", "libx264", "-crf", "23", "-pix_fmt", "yuv420p"}},
      {{"-crf", "23"}, "", {"-c:v", "libx264", "-crf", "23", "-pix_fmt", "yuv420p"}},
  };
  const std::vector<std::string> tags{"-color_primaries", "bt709", "-color_trc", "bt709",
                                      "-colorspace", "bt709", "-color_range", "tv"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bitrate);
    EncoderChoice enc;
    enc.name = "libx264";
    enc.opts = c.opts;
    std::vector<std::string> want = c.want;
    want.insert(want.end(), tags.begin(), tags.end());
    EXPECT_EQ(encoder_args(enc, c.bitrate), want);
  }
}

TEST(RenderClipArgs, MotionAndStillForms) {
  RenderSettings s;
  s.fps = 10;
  s.zoom = 1.5;
  s.bitrate = "2M";
  s.encoder.name = "libx264";
  const std::vector<std::string> enc{"-c:v", "libx264", "-maxrate", "2000000", "-bufsize", "4000000",
                                     "-pix_fmt", "yuv420p", "-color_primaries", "bt709", "-color_trc", "bt709",
                                     "-colorspace", "bt709", "-color_range", "tv"};
  const std::vector<std::string> tail{"-r", "10", "-an", "-movflags", "+faststart", "-f", "mp4", "file:/o/c.mp4"};

  std::vector<std::string> motion{"-y", "-f", "image2", "-pattern_type", "none", "-i", "file:/p/a%d.jpg", "-vf",
                                  clip_filter(320, 240, 10, 1.5, 1.0, "zoom-in")};
  motion.insert(motion.end(), enc.begin(), enc.end());
  motion.insert(motion.end(), tail.begin(), tail.end());
  EXPECT_EQ(clip_args(s, "/p/a%d.jpg", 320, 240, 1.0, "zoom-in", "/o/c.mp4"), motion);

  // A zero-length still clip is one frame long, never an unlimited loop.
  for (const auto& [duration, t] : std::vector<std::pair<double, std::string>>{{3.0, "3.000"}, {0.0, "0.100"}, {-1, "0.100"}}) {
    std::vector<std::string> still{"-y", "-xerror", "-loop", "1", "-framerate", "10", "-t", t, "-f", "image2",
                                   "-pattern_type", "none", "-i", "file:/p/b.jpg", "-vf",
                                   clip_filter(320, 240, 10, 1.5, duration, "")};
    still.insert(still.end(), enc.begin(), enc.end());
    still.insert(still.end(), tail.begin(), tail.end());
    EXPECT_EQ(clip_args(s, "/p/b.jpg", 320, 240, duration, "", "/o/c.mp4"), still);
  }

  // A motion effect without visible zoom takes the still form with the cropping filter.
  s.zoom = 1.0;
  const auto flat = clip_args(s, "/p/b.jpg", 320, 240, 2.0, "pan-up", "/o/c.mp4");
  ASSERT_GE(flat.size(), 15u);
  EXPECT_EQ(std::vector<std::string>(flat.begin(), flat.begin() + 8),
            (std::vector<std::string>{"-y", "-xerror", "-loop", "1", "-framerate", "10", "-t", "2.000"}));
  EXPECT_EQ(flat[15], clip_filter(320, 240, 10, 1.0, 2.0, "pan-up"));
}

}  // namespace
}  // namespace lm
