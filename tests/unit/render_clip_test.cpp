/*
 * Checks how a clip request becomes numbers, a camera path and ffmpeg arguments, without running
 * ffmpeg. clip_numbers clamps the raw request and sizes the work picture; clip_view_path uses
 * those numbers to say which part of the work picture each frame shows; clip_args describes the
 * finished frames that arrive as raw video on standard input. encoder_args supplies the codec
 * options, with one rule for hardware encoders and another for libx264. Argument lists are
 * compared whole, so moving an option breaks a test.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render/clip.h"
#include "render/view_path.h"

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
  // Only an exact id is found, so the bare prefix of zoom-in and zoom-out gives -1.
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
  // The expected columns are width, height, fps, zoom, frames and the work size. Sides become even
  // numbers from 2 to 16384, fps is held to 1 to 120 and zoom to 1 to 10. Frames are duration
  // times fps, rounded, with a minimum of 2 and a maximum of 21600 seconds' worth. The work
  // picture is twice a small frame, 1.5 times a frame whose long side is 1920, and no larger than
  // the frame at 4000.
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
    // A zoom that is not finite becomes 1.0, while an infinite duration is held at the
    // 21600-second cap; a NaN or negative duration gives the 2-frame minimum.
    const ClipNumbers n = clip_numbers(c.w, c.h, c.fps, c.zoom, c.duration);
    EXPECT_EQ(n.width, c.want.width);
    EXPECT_EQ(n.height, c.want.height);
    EXPECT_EQ(n.fps, c.want.fps);
    // Exact equality also proves that a NaN zoom was replaced, since NaN compares unequal to
    // everything.
    EXPECT_EQ(n.zoom, c.want.zoom);
    EXPECT_EQ(n.frames, c.want.frames);
    EXPECT_EQ(n.work_width, c.want.work_width);
    EXPECT_EQ(n.work_height, c.want.work_height);
  }
}

TEST(RenderClipPicture, SourceFiltersExactTexts) {
  const std::string bt709 = ":out_color_matrix=bt709:out_range=tv:flags=bicubic+accurate_rnd+full_chroma_int,format=yuv420p";
  const std::string tags = ",setsar=1,setparams=range=tv:color_primaries=bt709:color_trc=bt709:colorspace=bt709";
  // "cover" fills the work size, as moving pictures always did; "black" is the still of before.
  EXPECT_EQ(work_picture_filter(1080, 1920, Fit::Cover),
            "scale=1620:2880:force_original_aspect_ratio=increase" + bt709 + ",crop=1620:2880");
  // Sides are clamped as in clip_numbers, so 1081x1 becomes 1080x2. Unlike the work picture, the
  // still also carries setsar and the colour tags.
  EXPECT_EQ(still_picture_filter(1081, 1, Fit::Black),
            "scale=1080:2:force_original_aspect_ratio=decrease" + bt709 +
                ",pad=1080:2:(ow-iw)/2:(oh-ih)/2:color=black" + tags);
  // Every mode composes the work picture at the work size and a still at the frame's.
  for (const Fit fit : {Fit::Cover, Fit::Blur, Fit::Black}) {
    EXPECT_EQ(work_picture_filter(1080, 1920, fit), fit_filter(fit, 1620, 2880));
    EXPECT_EQ(still_picture_filter(1081, 1, fit), fit_filter(fit, 1080, 2) + tags);
  }
  // 1920 grows to 2880 when there is an effect to move along; with none, the picture is prepared
  // at the frame's own size.
  EXPECT_EQ(source_picture_size(1920, 1080, "pan-up").width, 2880u);
  EXPECT_EQ(source_picture_size(1920, 1080, "").width, 1920u);
  EXPECT_EQ(source_picture_size(1080, 1920, "zoom-in").height, 2880u);
}

// Each view is an exact function of the frame: where the path starts and ends, per effect.
TEST(RenderViewPath, SixPathsFromFirstToLastFrame) {
  struct Case {
    double zoom;
    std::string effect;
    View first, last;
  };
  // 320x240 at 10 fps for 1 s: a work picture of 640x480 and ten frames.
  const double w = 640 / 1.5, h = 480 / 1.5;
  // w and h are the view at full zoom, about 426.67x320, so a centred view starts at (106.67, 80).
  // A pan keeps that size and slides along one axis: pan-left moves its left edge from 0 to
  // 213.33, so the view travels to the right.
  const Case cases[] = {
      {1.5, "zoom-in", {0, 0, 640, 480}, {(640 - w) / 2, (480 - h) / 2, w, h}},
      {1.5, "zoom-out", {(640 - w) / 2, (480 - h) / 2, w, h}, {0, 0, 640, 480}},
      {1.5, "pan-left", {0, (480 - h) / 2, w, h}, {640 - w, (480 - h) / 2, w, h}},
      {1.5, "pan-right", {640 - w, (480 - h) / 2, w, h}, {0, (480 - h) / 2, w, h}},
      {1.5, "pan-down", {(640 - w) / 2, 0, w, h}, {(640 - w) / 2, 480 - h, w, h}},
      {1.5, "pan-up", {(640 - w) / 2, 480 - h, w, h}, {(640 - w) / 2, 0, w, h}},
      // An unknown id moves like zoom-in; no visible zoom holds the whole work picture.
      {1.5, "spin", {0, 0, 640, 480}, {(640 - w) / 2, (480 - h) / 2, w, h}},
      {1.0001, "pan-up", {0, 0, 640, 480}, {0, 0, 640, 480}},
      // A still is the frame itself.
      {1.5, "", {0, 0, 320, 240}, {0, 0, 320, 240}},
  };
  // The edges come from divisions such as 640 / 1.5, so they are compared within 1e-9.
  const auto same = [](const View& a, const View& b) {
    return std::abs(a.left - b.left) < 1e-9 && std::abs(a.top - b.top) < 1e-9 &&
           std::abs(a.width - b.width) < 1e-9 && std::abs(a.height - b.height) < 1e-9;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.effect + " zoom " + std::to_string(c.zoom));
    // One second at 10 fps is ten frames, numbered 0 to 9, so at(9) must land on the end of the
    // path.
    const ViewPath path = clip_view_path(clip_numbers(320, 240, 10, c.zoom, 1.0), c.effect);
    EXPECT_TRUE(same(path.at(0), c.first));
    EXPECT_TRUE(same(path.at(9), c.last));
  }
  // Halfway through a zoom-in, the zoom is halfway too; a zoom above 10 is held at 10.
  const View mid = clip_view_path(clip_numbers(320, 240, 10, 2.0, 1.9), "zoom-in").at(9);
  // 1.9 s at 10 fps is 19 frames, which puts frame 9 exactly in the middle. The zoom is then 1.5
  // on its way from 1 to 2, so the view is 640 / 1.5 wide; a path that changed the width evenly
  // would give 480.
  EXPECT_NEAR(mid.width, 640 / 1.5, 1e-9);
  EXPECT_NEAR(clip_view_path(clip_numbers(320, 240, 10, 50, 1.0), "zoom-in").at(9).width, 64, 1e-9);
}

TEST(RenderClipArgs, PaintedFramesFromStandardInput) {
  RenderSettings s;
  s.fps = 10;
  s.bitrate = "2M";
  s.encoder.name = "libx264";
  // Options before -i describe the raw input and those after it the output, which is why -pix_fmt
  // appears twice. Raw video has no header, so format, size and rate must be spelled out. The 2M
  // bitrate becomes a maxrate and a buffer of 2000000, with half of that, 1000000, as the initial
  // fill.
  const std::vector<std::string> want{
      "-y", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-video_size", "320x240", "-framerate", "10", "-i",
      "pipe:0", "-vf", "setparams=range=tv:color_primaries=bt709:color_trc=bt709:colorspace=bt709",
      "-c:v", "libx264", "-maxrate", "2000000", "-bufsize", "2000000", "-rc_init_occupancy", "1000000",
      "-pix_fmt", "yuv420p", "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709", "-color_range", "tv",
      "-r", "10", "-frames:v", "12", "-an", "-movflags", "+faststart", "-f", "mp4", "file:/o/c.mp4"};
  EXPECT_EQ(clip_args(s, 320, 240, 12, "/o/c.mp4"), want);
  // A seam's frames stack both sides (and the overlay layer) one above the other.
  EXPECT_EQ(painted_input_args(320, 240, 10, 3, "yuva420p"),
            (std::vector<std::string>{"-f", "rawvideo", "-pix_fmt", "yuva420p", "-video_size", "320x720",
                                      "-framerate", "10", "-i", "pipe:0"}));
}

TEST(RenderEncoderArgs, HardwareBitrateOnlyWhenOptsHaveNone) {
  struct Case {
    std::vector<std::string> opts;
    std::string bitrate;
    std::vector<std::string> want;
  };
  // Hardware encoders get the bitrate as -b:v, after their own options. A -b:v that has a value,
  // also in the form -b:v:0, wins over the setting, and a blank bitrate adds nothing.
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
  // For libx264 the bitrate is only a ceiling: -crf stays and no -b:v is added. The buffer equals
  // the ceiling and starts half full, so 5.5M gives 5500000, 5500000 and 2750000.
  const Case cases[] = {
      {{"-preset", "medium", "-crf", "23"}, "800k",
       {"-c:v", "libx264", "-preset", "medium", "-crf", "23", "-maxrate", "800000", "-bufsize", "800000",
        "-rc_init_occupancy", "400000", "-pix_fmt", "yuv420p"}},
      {{},
       "5.5M",
       {"-c:v", "libx264", "-maxrate", "5500000", "-bufsize", "5500000", "-rc_init_occupancy", "2750000", "-pix_fmt",
        "yuv420p"}},
      {{"-crf", "23"}, "6000000",
       {"-c:v", "libx264", "-crf", "23", "-maxrate", "6000000", "-bufsize", "6000000", "-rc_init_occupancy",
        "3000000", "-pix_fmt", "yuv420p"}},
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

}  // namespace
}  // namespace lm
