/*
 * Renders short clips from generated pictures and inspects the files for codec, pixel format,
 * size, length and box order. The first two tests call render_clip with an output path of their
 * own. The other two go through render_clip_cached, which hands back the clip's path or an error
 * and retries a failed motion effect as a still. The fixture supplies the folder and settings they
 * share, and the job inside those settings collects the log lines the tests search.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "render/clip.h"
#include "render/clip_pool.h"
#include "support/render_support.h"
#include "support/testing.h"

namespace lm {
namespace {

namespace fs = std::filesystem;
using namespace lm::testing;

class RenderClipReal : public ::testing::Test {
 protected:
  // Members initialise in declaration order: root must come first because the other two use its
  // path, and APPDATA is set before the settings are built.
  TempDir root;
  ScopedEnv appdata{"APPDATA", root.path()};
  RenderSettings settings = render_settings(root.path());
};

TEST_F(RenderClipReal, ClipsAreH264Yuv420pOfTheRequestedSizeAndLength) {
  const std::string pic = make_picture(root.file("p.png"), 400, 300);
  struct Case {
    std::string effect;
    double zoom, duration;
    std::uint32_t width, height;
  };
  const Case cases[] = {
      {"zoom-in", 1.5, 1.0, 320, 240},
      {"pan-up", 2.0, 0.8, 240, 320},
      {"pan-left", 1.0, 1.0, 321, 241},  // no visible zoom; odd sizes round down to even
      {"", 1.5, 1.2, 320, 240},
      {"", 1.5, 0.0, 160, 120},          // one frame, not an endless loop
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.effect + " " + std::to_string(c.duration));
    settings.zoom = c.zoom;
    // The same name serves each case, so each render after the first must replace an existing
    // file.
    const std::string out = root.file("clip.mp4");
    ASSERT_TRUE(render_clip(settings, pic, c.width, c.height, c.duration, c.effect, out));
    const VideoInfo info = video_info(out);
    EXPECT_EQ(info.codec, "h264");
    EXPECT_EQ(info.pix_fmt, "yuv420p");
    // Clearing the lowest bit rounds down to even: 321 becomes 320 and 241 becomes 240, while even
    // sizes stay as they are.
    EXPECT_EQ(info.width, static_cast<int>(c.width & ~1u));
    EXPECT_EQ(info.height, static_cast<int>(c.height & ~1u));
    // One frame at 10 fps lasts 0.1 s, so a requested 0.0 is expected as 0.1. The slack is one
    // more frame, plus a little for floating-point rounding.
    EXPECT_NEAR(info.duration, std::max(c.duration, 0.1), 0.1 + 1e-6);
    EXPECT_FALSE(info.has_audio);
    EXPECT_TRUE(moov_before_mdat(out));
  }
}

TEST_F(RenderClipReal, FailureRemovesTheOutput) {
  const std::string bad = root.file("bad.jpg");
  write_file(bad, "this is not a picture");
  const std::string out = root.file("clip.mp4");
  write_file(out, std::string(4096, 'x'));  // left over from an earlier run
  const Status result = render_clip(settings, bad, 320, 240, 1.0, "zoom-in", out);
  ASSERT_FALSE(result);
  EXPECT_TRUE(result.error().text.starts_with("ffmpeg 退出码 ")) << result.error().text;
  // The 4096 bytes were there before the call, so this shows that a failed render deletes the
  // path, not merely that it wrote nothing.
  EXPECT_FALSE(exists(out));
}

// Awkward pictures all become clips through the cache, each read as itself.
TEST_F(RenderClipReal, AwkwardPicturesAndNames) {
  const std::string dir = root.path() + "/pics";
  fs::create_directories(dir);
  const std::string tiny = dir + "/tiny.png";  // test patterns cannot be 1x1: scale a colour down
  ASSERT_EQ(sh("ffmpeg -v error -nostdin -y -f lavfi -i color=c=red:s=16x16,format=rgb24 -vf scale=1:1 "
               "-frames:v 1 -update 1 " + shq(tiny)), 0);
  // The percent names look like ffmpeg's numbered image sequences and the star and brackets like a
  // glob, yet each must open as one literal file. The apostrophe and the blanks test the quoting.
  std::vector<std::string> pictures{
      tiny,
      make_picture(dir + "/panorama.png", 12000, 1000),
      make_picture(dir + "/it's a pic.png", 200, 150),
      make_picture(dir + "/图 片 一.png", 200, 150),
      make_picture(dir + "/img%d.png", 200, 150),
      make_picture(dir + "/%03d.png", 200, 150),
      make_picture(dir + "/50%off.png", 200, 150),
      make_picture(dir + "/a*[1].png", 200, 150),
  };
  const std::string cmyk = dir + "/cmyk.jpg";
  ASSERT_EQ(sh("convert-im6.q16 -size 64x48 xc:orange -colorspace CMYK " + shq(cmyk)), 0);
  // Four colour components prove the JPEG really is CMYK; otherwise this case could pass on an
  // ordinary three-channel picture.
  ASSERT_NE(sh_output("exiftool -s3 -ColorComponents " + shq(cmyk)).find('4'), std::string::npos);
  pictures.push_back(cmyk);

  for (const auto& pic : pictures) {
    SCOPED_TRACE(pic);
    const auto clip = render_clip_cached(settings, pic, 160, 120, 0.5, "zoom-out");
    ASSERT_TRUE(clip) << clip.error().text;
    const VideoInfo info = video_info(*clip);
    EXPECT_EQ(info.codec, "h264");
    EXPECT_EQ(info.width, 160);
    EXPECT_EQ(info.height, 120);
  }
  // A clip alone is not proof, since a failed motion effect can still return a still; the log must
  // show that no fallback took place.
  EXPECT_FALSE(job_logged(settings.job, "生成失败"));
}

TEST_F(RenderClipReal, UndecodablePictureFallsBackThenFails) {
  const std::string bad = root.file("broken.jpg");
  write_file(bad, std::string(3000, '\x42'));
  const auto clip = render_clip_cached(settings, bad, 160, 120, 0.5, "pan-down");
  ASSERT_FALSE(clip);
  EXPECT_TRUE(clip.error().text.starts_with("片段生成失败（broken.jpg）：ffmpeg 退出码 ")) << clip.error().text;
  EXPECT_TRUE(job_logged(settings.job, "效果 pan-down 生成失败，自动退回静态：ffmpeg 退出码 "));
  // Neither the motion attempt nor the still retry may leave a file in the cache.
  for (const auto& e : fs::directory_iterator(settings.cache_dir)) ADD_FAILURE() << e.path();

  // A still clip has nothing to fall back to.
  RenderSettings still = render_settings(root.path());
  const auto plain = render_clip_cached(still, bad, 160, 120, 0.5, "");
  ASSERT_FALSE(plain);
  EXPECT_TRUE(plain.error().text.starts_with("片段生成失败（broken.jpg）：")) << plain.error().text;
  // This needs a log apart from settings.job, which already holds the fallback message from the
  // first half.
  EXPECT_FALSE(job_logged(still.job, "自动退回静态"));
}

}  // namespace
}  // namespace lm
