/*
 * Joins three short clips with and without transitions, lays sound under the result, and checks
 * length, log messages and leftover files. SetUp renders the clips anew for each test, longer than
 * planned so that the overlaps have material to use up. Lengths show which path ran: 3.0 s with
 * the fades, 4.0 s when the clips are simply put end to end. The tests also read the job's log,
 * because a join that fell back still reports success.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "render/clip.h"
#include "render/clip_pool.h"
#include "render/join.h"
#include "render/soundtrack.h"
#include "support/render_support.h"
#include "support/testing.h"

namespace lm {
namespace {

namespace fs = std::filesystem;
using namespace lm::testing;

// Three 10 fps clips of 160x120 whose lengths cover the overlaps of a plan.
class RenderJoinReal : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<double> planned{1.0, 1.0, 1.0};
    plan = TransitionPlan{{"fade", "fade"}, 0.5};
    // Each clip that runs into a transition gains its 0.5 s: 1.0, 1.0, 1.0 becomes 1.5, 1.5, 1.0.
    // The two overlaps then bring the 4.0 s back to the planned 3.0.
    const auto lengths = lengthen_for_transitions(planned, plan, settings.fps);
    const char* colors[] = {"red", "green", "blue"};
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      const std::string pic = make_picture(root.file("p" + std::to_string(i) + ".png"), 200, 150, colors[i]);
      const std::string clip = root.file("clip" + std::to_string(i) + ".mp4");
      // A fatal failure in SetUp keeps the test body from running, so the tests can index the
      // three clips without checking.
      ASSERT_TRUE(render_clip(settings, pic, 160, 120, lengths[i], "zoom-in", clip));
      clips.push_back(clip);
    }
  }

  std::vector<std::string> temp_files() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(settings.temp_dir)) names.push_back(e.path().string());
    return names;
  }

  TempDir root;
  ScopedEnv appdata{"APPDATA", root.path()};
  RenderSettings settings = render_settings(root.path());
  std::vector<std::string> clips;
  std::optional<TransitionPlan> plan;
};

TEST_F(RenderJoinReal, FadeJoinLastsThePlannedTotal) {
  const std::string out = root.file("joined.mp4");
  ASSERT_TRUE(join_clips(settings, clips, out, plan, 0));
  const VideoInfo info = video_info(out);
  EXPECT_EQ(info.codec, "h264");
  EXPECT_EQ(info.pix_fmt, "yuv420p");
  // The slack is one frame at 10 fps, far less than the 1.0 s that separates this from a join
  // without overlaps.
  EXPECT_NEAR(info.duration, 3.0, 0.1 + 1e-6);
  EXPECT_TRUE(moov_before_mdat(out));
  EXPECT_TRUE(job_logged(settings.job, "转场拼接：3 个片段｜淡入淡出｜每处 0.50s（需重编码）"));
  // Success alone could come from the plain join, so the log must not mention falling back.
  EXPECT_FALSE(job_logged(settings.job, "退回"));
  EXPECT_TRUE(temp_files().empty());
}

TEST_F(RenderJoinReal, FailingTransitionFallsBackToStreamCopy) {
  const std::string out = root.file("joined.mp4");
  // ffmpeg has no transition of the second name, so the re-encode fails. As the names differ, the
  // log line calls the plan random, where two equal ones are logged by their own label.
  const TransitionPlan bogus{{"fade", "nosuchwipe"}, 0.5};
  ASSERT_TRUE(join_clips(settings, clips, out, bogus, 0));
  EXPECT_TRUE(job_logged(settings.job, "转场拼接：3 个片段｜随机转场｜每处 0.50s（需重编码）"));
  EXPECT_TRUE(job_logged(settings.job, "转场拼接失败，退回普通拼接（无转场）：ffmpeg 退出码 "));
  EXPECT_FALSE(job_logged(settings.job, "流拷贝拼接未成功"));
  EXPECT_NEAR(video_info(out).duration, 4.0, 0.1 + 1e-6);  // 1.5 + 1.5 + 1.0, no overlaps
  EXPECT_TRUE(temp_files().empty());  // the list file is gone
}

TEST_F(RenderJoinReal, PlainJoinCases) {
  // A planned clip is never dropped: the video would end before its track.
  const std::string out = root.file("two.mp4");
  // Two usable clips remain, but the join must refuse and name the absent one.
  auto lost = join_clips(settings, {clips[0], root.file("missing.mp4"), clips[2]}, out, plan, 0);
  ASSERT_FALSE(lost);
  EXPECT_EQ(lost.error().text, "片段不可用，无法拼接：missing.mp4");
  EXPECT_FALSE(fs::exists(out));
  // The refusal comes before the line that announces a transition join; the renders in SetUp must
  // not have logged anything either.
  EXPECT_TRUE(settings.job.logs->snapshot().empty());

  // Apostrophes, blanks and Chinese characters in clip paths survive the list file.
  const std::string odd = root.file("it's 片段 %d.mp4");
  fs::copy_file(clips[1], odd);
  const std::string single = root.file("single.mp4");
  // A single clip has no joint, so the plan's two transitions go unused and the clip keeps its 1.5
  // s.
  ASSERT_TRUE(join_clips(settings, {odd}, single, plan, 0));
  EXPECT_NEAR(video_info(single).duration, 1.5, 0.1 + 1e-6);

  // With no usable clip at all the message is the general one, not the one naming a file.
  const Status none = join_clips(settings, {root.file("missing.mp4")}, out, plan, 0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text, "没有任何可用片段可拼接");
  EXPECT_TRUE(temp_files().empty());
}

TEST_F(RenderJoinReal, CancelledJoinEndsWithTheMarker) {
  // Set only now because SetUp renders with the same job.
  settings.job.cancel->store(true);
  const Status joined = join_clips(settings, clips, root.file("joined.mp4"), plan, 0);
  ASSERT_FALSE(joined);
  EXPECT_EQ(joined.error().kind, ErrorKind::Cancelled);
  // Cancelling must not be taken for a failed transition, which would start the plain join.
  EXPECT_FALSE(job_logged(settings.job, "退回"));
  EXPECT_TRUE(temp_files().empty());
}

TEST_F(RenderJoinReal, MuxLoopsAShortSongAndCutsALongOne) {
  const std::string video = root.file("joined.mp4");
  ASSERT_TRUE(join_clips(settings, clips, video, std::nullopt, 0));  // 4.0 s
  // Against 4.0 s of video, the first song has to repeat and the second has to be cut. Both rounds
  // write to the same paths, so the second must overwrite.
  for (double song : {1.0, 6.0}) {
    SCOPED_TRACE(song);
    const std::string audio = make_tone(root.file("song.m4a"), song);
    const std::string out = root.file("with-sound.mp4");
    ASSERT_TRUE(mux_audio(settings, video, audio, 4.0, out, 0));
    const VideoInfo info = video_info(out);
    EXPECT_EQ(info.codec, "h264");
    EXPECT_TRUE(info.has_audio);
    EXPECT_NEAR(info.audio_duration, 4.0, 0.1);
    EXPECT_TRUE(moov_before_mdat(out));
  }
  const std::string junk = root.file("junk.mp3");
  write_file(junk, "not audio");
  // Unreadable music is reported as an error; it does not quietly yield a video without sound.
  const Status bad = mux_audio(settings, video, junk, 4.0, root.file("bad.mp4"), 0);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().text.starts_with("ffmpeg 退出码 ")) << bad.error().text;
}

}  // namespace
}  // namespace lm
