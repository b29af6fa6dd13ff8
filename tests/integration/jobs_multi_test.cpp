// The one-video-per-sub-folder job end to end with Debian's ffmpeg on tiny material.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/paths.h"
#include "core/text.h"
#include "support/jobs_batch_support.h"
#include "support/render_support.h"

namespace lm {
namespace {

using namespace lm::testing;
namespace fs = std::filesystem;

// Builds small folder trees, runs the sub-folder job on them with run_multi and measures the
// finished videos. Each test fills a JobFolders tree, adjusts the request from tiny_multi, and
// checks the counts, then the status rows, the logs or the media itself. Lengths follow from 0.6 s
// a picture unless a test sets its own or a track decides. Where a test runs twice into one output
// folder, the second video gets a numbered name, so the later checks read that file and not the
// first.
constexpr double kSlack = 0.25;  // container lengths round to frames and audio packets

// A row matches only as a whole line: index, folder, state, detail and progress. The search
// ignores order and repeats, so it shows that a row was reported but not when.
bool has_row(const JobRun& run, const std::string& line) {
  return std::find(run.rows.begin(), run.rows.end(), line) != run.rows.end();
}

TEST(JobsMulti, AudioWayUsesTheFoldersTrackAndOthersGetTheBackgroundTrack) {
  JobFolders f;
  const std::string source = f.file("素材");
  // The hidden folder holds a picture, yet it must not be counted: the log below speaks of 3
  // sub-folders.
  for (const char* dir : {"a_歌", "b_plain", "c_text", ".hidden"})
    fs::create_directories(source + "/" + dir);
  make_picture(source + "/a_歌/1.jpg", 320, 240);
  make_picture(source + "/a_歌/2.png", 320, 240, "red");
  make_tone(source + "/a_歌/track.mp3", 2.0);
  make_picture(source + "/b_plain/1.jpg", 320, 240);
  make_picture(source + "/b_plain/2.jpg", 320, 240, "red");
  // Only the last extension counts, so .jpg in the middle of a name does not make a picture and
  // this folder is skipped, not failed.
  write_file(source + "/c_text/notes.jpg.txt", "no pictures here");
  make_picture(source + "/.hidden/1.jpg", 320, 240);
  make_tone(f.audio() + "/bgm.mp3", 0.5);  // shorter than the video: looped

  MultiRequest req = tiny_multi(source, f.output());
  req.mode = "audio";
  req.useBgm = true;
  req.musicDir = f.audio();
  JobRun run = run_multi(req);
  ASSERT_TRUE(run.result) << run.result.error().text;
  EXPECT_EQ(run.result->produced, 2u);
  EXPECT_EQ(run.result->failed, 0u);
  EXPECT_EQ(run.result->skipped, 1u);
  EXPECT_FALSE(run.result->cancelled);
  EXPECT_EQ(file_names(f.output()), (std::vector<std::string>{"a_歌.mp4", "b_plain.mp4"}));

  // The track decides the first video's length and is its sound.
  const std::string a = f.output() + "/a_歌.mp4";
  EXPECT_EQ(codecs(a), "h264,aac");
  // This tells the two ways apart: two pictures at 0.6 s would give 1.2 s, well outside the slack
  // around the track's 2.0 s.
  EXPECT_NEAR(media_seconds(a), 2.0, kSlack);
  EXPECT_EQ(frame_size(a), "160x120");
  EXPECT_EQ(colour_tags(a), "tv/bt709/bt709/bt709/");
  EXPECT_TRUE(has_row(run, "0|a_歌|制作中|图片 2 张，音频 track.mp3｜160x120|0%"));
  EXPECT_TRUE(has_row(run, "0|a_歌|混音中|合成音频|90%"));
  EXPECT_TRUE(has_row(run, "0|a_歌|完成|a_歌.mp4|100%"));

  // Without a track of its own a sub-folder is made the duration way: picture count x
  // imageSeconds, over the background track looped to cover it.
  const std::string b = f.output() + "/b_plain.mp4";
  EXPECT_EQ(codecs(b), "h264,aac");
  EXPECT_NEAR(media_seconds(b), 2 * 0.6, kSlack);
  EXPECT_EQ(colour_tags(b), "tv/bt709/bt709/bt709/");
  EXPECT_TRUE(has_row(run, "1|b_plain|制作中|图片 2 张，使用背景音乐｜160x120|0%"));

  EXPECT_TRUE(has_row(run, "2|c_text|跳过|子目录内没有图片|100%"));
  EXPECT_TRUE(run.logged("[warn] c_text：子目录内没有图片，跳过"));
  EXPECT_TRUE(run.logged("[info] 素材目录：" + source));
  EXPECT_TRUE(run.logged("[info] 发现子目录 3 个，每个子目录生成一个视频"));
  EXPECT_TRUE(run.logged("[info] 背景音乐库 1 首"));
  EXPECT_TRUE(run.logged("[ok] 成品：" + a));
  EXPECT_TRUE(no_entries(data_dir() + "/temp"));
}

TEST(JobsMulti, DurationWayShowsEveryPictureOverABackgroundTrack) {
  JobFolders f;
  const std::string source = f.file("src");
  fs::create_directories(source + "/set");
  for (int i = 0; i < 3; ++i) make_picture(source + "/set/" + std::to_string(i) + ".jpg", 320, 240);
  make_tone(source + "/set/own.mp3", 3.0);  // ignored in mode "duration"
  make_tone(f.audio() + "/bgm.mp3", 0.7);

  MultiRequest req = tiny_multi(source, f.output());
  req.mode = "Audio";  // not exactly "audio": the duration way
  req.useBgm = true;
  req.musicDir = f.audio();
  req.randomEffect = true;
  JobRun run = run_multi(req);
  ASSERT_TRUE(run.result) << run.result.error().text;
  EXPECT_EQ(run.result->produced, 1u);
  const std::string out = f.output() + "/set.mp4";
  EXPECT_EQ(codecs(out), "h264,aac");
  // Three pictures at 0.6 s make 1.8 s. Following own.mp3 would give 3.0 s, and stopping with the
  // background track 0.7 s.
  EXPECT_NEAR(media_seconds(out), 3 * 0.6, kSlack);
  EXPECT_TRUE(has_row(run, "0|set|制作中|图片 3 张，使用背景音乐｜160x120|0%"));
  EXPECT_TRUE(has_row(run, "0|set|混音中|叠加背景音乐|90%"));

  // Without background music the video is silent and keeps its length.
  req.useBgm = false;
  req.transition = "fade";
  // Transitions must not eat into the length: two overlaps of 0.2 s would cut 1.8 s to 1.4 s,
  // which the slack of 0.25 s does not cover.
  req.transitionSec = 0.2;
  run = run_multi(req);
  ASSERT_TRUE(run.result) << run.result.error().text;
  // set.mp4 from the first run is still there, so the second video is numbered instead of
  // replacing it.
  const std::string silent = f.output() + "/set(1).mp4";
  // A single codec means there is no audio stream at all, not a silent one.
  EXPECT_EQ(codecs(silent), "h264");
  EXPECT_NEAR(media_seconds(silent), 3 * 0.6, kSlack);
  EXPECT_TRUE(has_row(run, "0|set|制作中|图片 3 张｜160x120|0%"));
  EXPECT_FALSE(run.logged("[info] 背景音乐库 1 首"));
}

// Background music longer than the video is cut: levelled over what the video plays, faded
// out over the last quarter of this 3 s video. With both options off it is laid as it is.
TEST(JobsMulti, BackgroundMusicIsLevelledAndFadesWhereTheVideoEndsIt) {
  JobFolders f;
  const std::string source = f.file("src");
  fs::create_directories(source + "/set");
  // Five pictures at 0.6 s make the 3 s video, which is 30 blocks of 100 ms; the 10 s track is
  // therefore cut.
  for (int i = 0; i < 5; ++i) make_picture(source + "/set/" + std::to_string(i) + ".jpg", 320, 240);
  make_music(f.audio() + "/bgm.mp3", 10, 6);

  MultiRequest req = tiny_multi(source, f.output());
  req.mode = "duration";
  req.useBgm = true;
  req.musicDir = f.audio();
  req.loudness = true;
  JobRun run = run_multi(req);
  ASSERT_TRUE(run.result) << run.result.error().text;
  ASSERT_EQ(run.result->produced, 1u);
  const std::string out = f.output() + "/set.mp4";
  EXPECT_TRUE(at_platform_level(out));
  const auto blocks = rms_per_100ms(out);
  ASSERT_GE(blocks.size(), 30u);
  // A quarter of 3 s is 0.75 s, so the fade starts at 2.25 s, inside block 22. From block 23 on
  // each block must be quieter than the one before it. The size check above keeps index 29 in
  // range.
  for (std::size_t i = 23; i < 30; ++i) EXPECT_LT(blocks[i], blocks[i - 1]) << i;  // from 2.25 s
  EXPECT_TRUE(std::any_of(run.logs.begin(), run.logs.end(), [](const std::string& line) {
    return line.starts_with("[info] 响度统一 bgm.mp3：");
  }));

  req.loudness = false;
  req.audioFade = false;
  run = run_multi(req);
  ASSERT_TRUE(run.result) << run.result.error().text;
  const Loudness plain = measured_loudness(f.output() + "/set(1).mp4");
  // A levelled track would sit near the target, so more than 3 above it shows that the music was
  // left alone.
  EXPECT_GT(plain.integrated, kTargetLoudness + 3);  // as loud as the track itself
  // Block 29 is the last tenth of a second, where a fade would have left next to nothing.
  EXPECT_GT(rms_per_100ms(f.output() + "/set(1).mp4")[29], -20.0);  // and cut dead
}

TEST(JobsMulti, VideoFadeRisesFromBlackAndFallsToIt) {
  JobFolders f;
  const std::string source = f.file("src");
  fs::create_directories(source + "/set");
  // One flat grey in every picture keeps the brightness constant, so a change between frames can
  // only come from the fade.
  for (int i = 0; i < 3; ++i) make_solid_picture(source + "/set/" + std::to_string(i) + ".png", 320, 240, "0xc0c0c0");
  MultiRequest req = tiny_multi(source, f.output());
  // At 10 frames a second the 0.5 s fade spans 5 frames, the number handed to fades_through_black
  // below. Change the rate or the fade and that number has to follow.
  req.fps = 10;
  req.imageSeconds = 1.0;
  req.videoFade = 0.5;
  JobRun run = run_multi(req);
  ASSERT_TRUE(run.result) << run.result.error().text;
  ASSERT_EQ(run.result->produced, 1u);
  EXPECT_TRUE(fades_through_black(f.output() + "/set.mp4", 5));
}

TEST(JobsMulti, SameSubFolderNameFromTwoSourcesIsNumberedAndTakesThePictureSize) {
  JobFolders f;
  for (const char* src : {"one", "two"}) {
    fs::create_directories(f.file(src) + "/spring");
    make_picture(f.file(src) + "/spring/a.jpg", 321, 243);
  }
  MultiRequest req = tiny_multi(f.file("one"), f.output());
  req.customSize = false;
  req.useBgm = true;  // a blank music folder: nothing said, nothing laid
  req.musicDir = " ";
  JobRun first = run_multi(req);
  ASSERT_TRUE(first.result) << first.result.error().text;
  // Only the source changes; the sub-folder name and the output folder stay the same, which forces
  // the clash of names.
  req.sourceDir = f.file("two");
  JobRun second = run_multi(req);
  ASSERT_TRUE(second.result) << second.result.error().text;
  // The numbered file is listed first because "(" sorts before "." in byte order.
  EXPECT_EQ(file_names(f.output()), (std::vector<std::string>{"spring(1).mp4", "spring.mp4"}));
  // With customSize off the frame follows the picture instead of the requested size; 321x243 ends
  // up as the even 320x242.
  EXPECT_EQ(frame_size(f.output() + "/spring.mp4"), "320x242");
  for (const auto& line : first.logs) EXPECT_FALSE(contains(line, "背景音乐")) << line;
}

TEST(JobsMulti, UnusableSourceFoldersEndTheJob) {
  JobFolders f;
  fs::create_directories(f.file("flat"));
  make_picture(f.file("flat") + "/a.jpg", 320, 240);
  const struct {
    std::string source;
    std::string error;
  } cases[] = {
      {f.file("missing"), "目录不存在或不可访问: " + f.file("missing")},
      {f.file("flat"), "素材目录下没有子文件夹，无法制作：" + f.file("flat")},
  };
  for (const auto& c : cases) {
    JobRun run = run_multi(tiny_multi(c.source, f.output()));
    ASSERT_FALSE(run.result) << c.source;
    EXPECT_EQ(run.result.error().text, c.error);
    // The job ends before any sub-folder is reported, so no row may exist.
    EXPECT_TRUE(run.rows.empty());
  }
  // A run that ends in an error must clear its temporary folder just as a good one does.
  EXPECT_TRUE(no_entries(data_dir() + "/temp"));
}

}  // namespace
}  // namespace lm
