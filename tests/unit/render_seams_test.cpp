/*
 * Checks how a video with transitions is cut into pieces, encoded and cached. seam_layout splits
 * the clips into bodies, shown alone, and seams, where two clips overlap; clip_args builds the
 * command for a body and seam_args the one for a seam. A piece is cached under a key made from
 * clip keys and frame numbers, and the pieces must share their encoder arguments to be joined by
 * stream copy.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "hw/encoders.h"
#include "render/clip.h"
#include "render/clip_cache.h"
#include "render/seams.h"

namespace lm {
namespace {

TEST(SeamLayout, BodiesBetweenSeamsOverlappingByTheTransitionFrames) {
  // 3 s segments at 30 fps lengthened by a 15-frame transition: 105, 105, 90 frames.
  const auto layout = seam_layout({105, 105, 90}, 15);
  ASSERT_TRUE(layout);
  struct Want {
    bool seam;
    std::size_t clip;
    std::int64_t first, count;
  };
  // A seam is listed under its left clip, with the frame where the overlap begins there. Clip 0
  // keeps 0 to 89 as its body and gives 90 to 104 to the seam; clip 1 has spent its first 15
  // frames in that seam, so its body starts at 15.
  const std::vector<Want> want{{false, 0, 0, 90}, {true, 0, 90, 15}, {false, 1, 15, 75},
                               {true, 1, 90, 15}, {false, 2, 15, 75}};
  ASSERT_EQ(layout->size(), want.size());
  std::int64_t frames = 0;
  for (std::size_t i = 0; i < want.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ((*layout)[i].seam, want[i].seam);
    EXPECT_EQ((*layout)[i].clip, want[i].clip);
    EXPECT_EQ((*layout)[i].frames.first, want[i].first);
    EXPECT_EQ((*layout)[i].frames.count, want[i].count);
    frames += (*layout)[i].frames.count;
  }
  // The clips hold 300 frames, and each of the two overlaps takes away 15.
  EXPECT_EQ(frames, 270);  // the planned 9 s, whatever the overlap
}

TEST(SeamLayout, EmptyBodiesAreLeftOutAndTooShortClipsRefused) {
  const auto tight = seam_layout({4, 4, 3}, 2);  // the middle body has no frames
  ASSERT_TRUE(tight);
  EXPECT_EQ(tight->size(), 4u);
  // The middle clip would owe two frames to each of its seams but has only three, so there is no
  // layout.
  EXPECT_FALSE(seam_layout({4, 3, 2}, 2));
}

TEST(SeamArgs, BothSidesArriveStackedAndTheOverlayLayerGoesOnAfterTheBlend) {
  RenderSettings s;
  s.fps = 30;
  s.encoder.opts = {"-preset", "fast"};
  const auto args = seam_args(s, 1920, 1080, 15, "wipeleft", 2, "yuv420p", "/o/s.mp4");
  // Both sides come through one input as a single tall picture, 2 * 1080 = 2160 high, which the
  // two crops split again.
  EXPECT_EQ(std::count(args.begin(), args.end(), "-i"), 1);
  EXPECT_NE(std::find(args.begin(), args.end(), "1920x2160"), args.end());
  const auto graph = std::find(args.begin(), args.end(), "-filter_complex");
  ASSERT_NE(graph, args.end());
  EXPECT_NE(graph[1].find("crop=1920:1080:0:0,"), std::string::npos) << graph[1];
  EXPECT_NE(graph[1].find("crop=1920:1080:0:1080,"), std::string::npos) << graph[1];
  // 15 frames at 30 fps are 0.500 s, so the blend fills the whole seam.
  EXPECT_NE(graph[1].find("xfade=transition=wipeleft:duration=0.500:offset=0[v]"), std::string::npos);
  EXPECT_EQ(graph[1].find("overlay"), std::string::npos);
  const auto frames = std::find(args.begin(), args.end(), "-frames:v");
  ASSERT_NE(frames, args.end());
  EXPECT_EQ(frames[1], "15");
  EXPECT_EQ(args.back(), "file:/o/s.mp4");

  const auto layered = seam_args(s, 1920, 1080, 15, "fade", 3, "yuva420p", "/o/s.mp4");
  // A third layer makes the input 3 * 1080 = 3240 high. It is cropped from row 2160 and laid over
  // the blended result, so the transition does not move it.
  EXPECT_NE(std::find(layered.begin(), layered.end(), "1920x3240"), layered.end());
  const auto with_layer = std::find(layered.begin(), layered.end(), "-filter_complex");
  ASSERT_NE(with_layer, layered.end());
  EXPECT_NE(with_layer[1].find("crop=1920:1080:0:2160[c]"), std::string::npos) << with_layer[1];
  EXPECT_NE(with_layer[1].find("[x][c]overlay=0:0:format=auto"), std::string::npos) << with_layer[1];
}

TEST(PieceCacheNames, KindAndFrameRangeAreInTheKeyAndTheName) {
  const std::string clip = "/p/a.jpg|zoom-in|3.500|1920x1080|f30|z1.50|s1|m2";
  const std::string body = body_cache_key(clip, 15, 75);
  EXPECT_NE(body, body_cache_key(clip, 15, 76));
  EXPECT_TRUE(body_cache_name(body).starts_with("b_"));
  const std::string seam = seam_cache_key(clip, 90, clip, 15, "fade");
  EXPECT_NE(seam, seam_cache_key(clip, 90, clip, 15, "wipeleft"));
  EXPECT_TRUE(seam_cache_name(seam).starts_with("s_"));
  // A whole clip's entry is never taken for a piece, whatever its key.
  EXPECT_TRUE(clip_cache_name(clip).starts_with("c_"));
  EXPECT_EQ(body_cache_name(body).size(), clip_cache_name(clip).size());
}

}  // namespace
}  // namespace lm

namespace lm {
namespace {

// Every piece is an encode of its own, so it opens on a keyframe with any encoder; what makes
// the pieces joinable by stream copy is that each is encoded with the same arguments.
TEST(SeamArgs, EveryEncoderEncodesEveryPieceAlike) {
  for (const EncoderChoice& encoder :
       {hardware_choice("h264_nvenc", {"-preset", "p4", "-rc", "vbr", "-cq", "23", "-b:v", "0"}),
        hardware_choice("h264_qsv", {"-global_quality", "23"}),
        hardware_choice("h264_amf", {"-quality", "quality"}), software_choice({"-crf", "23"})}) {
    SCOPED_TRACE(encoder.name);
    RenderSettings s;
    s.encoder = encoder;
    const auto enc = encoder_args(encoder, s.bitrate);
    for (const auto& args : {clip_args(s, 1920, 1080, 75, "/o/b.mp4"),
                             seam_args(s, 1920, 1080, 15, "fade", 2, "yuv420p", "/o/s.mp4")}) {
      // The encoder options must appear as one unbroken run, so an option slipped between them or
      // a changed order fails here.
      EXPECT_NE(std::search(args.begin(), args.end(), enc.begin(), enc.end()), args.end());
      // A second -c:v could give one kind of piece another codec and break the join.
      EXPECT_EQ(std::count(args.begin(), args.end(), "-c:v"), 1);
    }
  }
}

}  // namespace
}  // namespace lm
