/*
 * Sends solid-colour pictures down each render path under test and checks the finished video
 * twice: its colour tags, and one decoded pixel against the colour of the source. Both checks
 * matter, because a player converts YUV to RGB by the tags, so right tags on wrongly converted
 * pixels still show a wrong colour. A table pairs each path with a function that renders it and
 * returns the file, and a single loop runs and measures them.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <memory>

#include "jobs/finishing.h"
#include "render/clip.h"
#include "render/join.h"
#include "render/soundtrack.h"
#include "support/render_support.h"
#include "support/testing.h"

namespace lm {
namespace {

using namespace lm::testing;

using Rgb = std::array<int, 3>;

// A picture of one colour, written in the given container (JPEG: BT.601 full range YUV; PNG:
// sRGB).
std::string solid_picture(const std::string& path, const std::string& hex, int width, int height) {
  // The hex value comes without a prefix, as 0x is added here. Quality 1 keeps JPEG loss well
  // inside the tolerance used later. EXPECT is used because ASSERT cannot return from a function
  // with a result.
  EXPECT_EQ(sh("ffmpeg -v error -nostdin -y -f lavfi -i " +
               shq("color=c=0x" + hex + ":s=" + std::to_string(width) + "x" + std::to_string(height) +
                   ",format=rgb24") +
               " -frames:v 1 -q:v 1 -update 1 " + shq(path)),
            0);
  return path;
}

// The pixel at (x, y) of the frame at `seconds`, decoded to RGB as the stream's tags say.
Rgb decoded_pixel(const std::string& video, double seconds, int x, int y) {
  // The crop is 2x2 because one chroma sample of yuv420p covers that many pixels; only the first
  // of the four is used.
  const std::string raw = sh_output("ffmpeg -v error -nostdin -ss " + std::to_string(seconds) + " -i " +
                                    shq(video) + " -frames:v 1 -vf " +
                                    shq("crop=2:2:" + std::to_string(x) + ":" + std::to_string(y)) +
                                    " -f rawvideo -pix_fmt rgb24 -");
  // With less than one pixel decoded, -1 lies too far from the wanted colours to pass, so a failed
  // decode fails the test instead of reading past the string.
  if (raw.size() < 3) return {-1, -1, -1};
  // Plain char may be signed, in which case a red of 200 would read as -56 without the cast.
  return {static_cast<unsigned char>(raw[0]), static_cast<unsigned char>(raw[1]),
          static_cast<unsigned char>(raw[2])};
}

class RenderColourReal : public ::testing::Test {
 protected:
  // Declared first because the members below are initialised from its path.
  TempDir root;
  ScopedEnv appdata{"APPDATA", root.path()};
  RenderSettings settings = render_settings(root.path());
};

// Every way a video leaves the renderer carries BT.709 tags, and a red that the picture
// declares comes out as that red (the old untagged BT.601 path gave (213, 63, 48) for it).
TEST_F(RenderColourReal, EveryRenderPathIsTaggedAndTrue) {
  // C83233 in decimal: C8 is 200, 32 is 50 and 33 is 51.
  const Rgb red{200, 50, 51};
  const std::string jpg = solid_picture(root.file("red.jpg"), "C83233", 200, 150);
  const std::string png = solid_picture(root.file("red.png"), "C83233", 200, 150);
  auto clip = [&](const std::string& pic, const std::string& effect, const std::string& name) {
    const std::string out = root.file(name);
    EXPECT_TRUE(render_clip(settings, pic, 160, 120, 1.0, effect, out));
    return out;
  };
  struct Case {
    std::string name;
    // Rendering waits until the loop calls this, so a failure inside it is reported under the
    // case's own trace.
    std::function<std::string()> make;
    Rgb want;
  };
  const std::vector<Case> cases{
      {"motion clip from JPEG", [&] { return clip(jpg, "zoom-in", "m1.mp4"); }, red},
      {"motion clip from PNG", [&] { return clip(png, "pan-left", "m2.mp4"); }, red},
      {"still clip from JPEG", [&] { return clip(jpg, "", "s1.mp4"); }, red},
      {"still clip from PNG", [&] { return clip(png, "", "s2.mp4"); }, red},
      {"transition join",
       [&] {
         const std::string out = root.file("xfade.mp4");
         // Both clips show the same red, so the expected colour holds however far the fade has got
         // at the sampled moment.
         const std::vector<std::string> clips{clip(jpg, "", "a.mp4"), clip(png, "", "b.mp4")};
         EXPECT_TRUE(join_clips(settings, clips, out, TransitionPlan{{"fade"}, 0.5}, 0));
         return out;
       },
       red},
      {"stream-copy join",
       [&] {
         const std::string out = root.file("copy.mp4");
         const std::vector<std::string> clips{clip(jpg, "", "c.mp4"), clip(png, "zoom-out", "d.mp4")};
         EXPECT_TRUE(join_clips(settings, clips, out, std::nullopt, 0));
         return out;
       },
       red},
      {"music laid under by stream copy",
       [&] {
         const std::string out = root.file("muxed.mp4");
         EXPECT_TRUE(mux_audio(settings, clip(png, "pan-up", "e.mp4"),
                               make_tone(root.file("t.wav"), 1.0), 1.0, out, 0));
         return out;
       },
       red},
      {"sticker overlay (the sticker's own green)",
       [&] {
         // 32C831 is (50, 200, 49), far enough from the red beneath that a missing sticker cannot
         // pass.
         const std::string sticker = solid_picture(root.file("green.png"), "32C831", 40, 30);
         const std::string out = root.file("sticker.mp4");
         auto overlay = sticker_overlay(settings, sticker, 160, 120);
         EXPECT_TRUE(overlay) << overlay.error().text;
         FrameDecor decor;
         // EXPECT does not stop the case, so the result is tested again before it is dereferenced.
         // Without an overlay the clip stays red and the pixel check fails too.
         if (overlay) decor.overlays.push_back(std::move(*overlay));
         const VideoPlace place{std::make_shared<const FrameDecor>(std::move(decor)), 0};
         EXPECT_TRUE(render_clip(settings, jpg, 160, 120, 1.0, "", out, place));
         return out;
       },
       Rgb{50, 200, 49}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string video = c.make();
    EXPECT_EQ(colour_tags(video), "tv/bt709/bt709/bt709/");
    // The middle of the frame, or the middle of the sticker in the bottom-right corner.
    const bool sticker = c.want != red;
    // The sizes must match the 40x30 sticker and 160x120 frame used above. A case is sampled here
    // whenever its wanted colour is not red, so a new case in another colour would be measured at
    // the sticker's place.
    const StickerBox box = sticker_box(40, 30, 160, 120);
    const Rgb got = decoded_pixel(video, 0.5, sticker ? static_cast<int>(box.x + box.width / 2) : 80,
                                  sticker ? static_cast<int>(box.y + box.height / 2) : 60);
    // Four levels allow for lossy coding and rounding, yet the old result of (213, 63, 48) is 13
    // off in both red and green and fails.
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(got[k], c.want[k], 4) << "channel " << k;
  }
}

}  // namespace
}  // namespace lm
