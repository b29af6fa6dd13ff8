// The images-to-video job end to end with Debian's ffmpeg on tiny material.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/paths.h"
#include "core/text.h"
#include "jobs/finishing.h"
#include "support/jobs_support.h"
#include "support/render_support.h"

namespace lm {
namespace {

using namespace lm::testing;
namespace fs = std::filesystem;

// At 5 fps one frame lasts 0.2 s, and a video holds whole frames, so a measured length may miss
// the requested one by about this much. The duration checks below use it as their tolerance, most
// of them with another 0.05 s on top.
constexpr double kFrame = 1.0 / 5;  // tiny_single's frame rate

// Runs the same folders three times: once with every effect, then twice with none, to see how
// names are chosen when a name is already taken.
TEST(JobsSingle, FixedAllNamesSixOutputsPerPictureAndNumbersARerun) {
  JobFolders f;
  make_picture(f.pictures() + "/a.jpg", 320, 240);
  // The apostrophe, the space and the non-ASCII character have to come through every path and
  // command the job builds, and come out unchanged in the output names.
  make_picture(f.pictures() + "/it's 图.png", 320, 240, "red");
  // Must not count as a picture: the log is expected to report 2, and the folder listing below
  // still holds this file.
  write_file(f.pictures() + "/notes.txt", "not a picture");
  SingleRequest req = tiny_single(f, "fixed");
  // "all" makes one video per effect, numbered _0 to _5, so two pictures give 2 x 6 = 12 outputs.
  req.encode.effectMode = "all";
  req.encode.durMin = 0.4;
  req.encode.durMax = 1.0;
  // Transition and beat sync have no effect in this plan. They are switched on so that the job has
  // to warn about each instead of failing or staying silent.
  req.encode.transition = "fade";
  req.encode.beatSync = true;
  req.useSticker = req.deleteUsed = req.dedup = true;
  write_file(f.stickers() + "/s.png", read_file(make_picture(f.file("s.png"), 16, 16)));

  JobRun run = run_single(req);
  ASSERT_TRUE(run.result) << run.result.error().text;
  EXPECT_EQ(run.result->produced, 12u);
  EXPECT_EQ(run.result->failed, 0u);
  std::vector<std::string> expected;
  for (const std::string stem : {"a", "it's 图"}) {
    for (int i = 0; i < 6; ++i) expected.push_back(stem + "_" + std::to_string(i) + ".mp4");
  }
  // The vectors are compared element by element, so the expected names need the same byte order as
  // the folder listing.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(file_names(f.output()), expected);
  for (const auto& name : expected) {
    // Lengths may lie anywhere between durMin and durMax, so only the range is checked: with one
    // frame of slack, 0.2 s to 1.2 s.
    const double seconds = media_seconds(f.output() + "/" + name);
    EXPECT_GE(seconds, 0.4 - kFrame) << name;
    EXPECT_LE(seconds, 1.0 + kFrame) << name;
    // A lone "h264" also shows that there is no audio stream; the plans that use a track give
    // "h264,aac".
    EXPECT_EQ(codecs(f.output() + "/" + name), "h264") << name;
  }
  EXPECT_TRUE(run.logged("[info] 识别到图片 2 张"));
  EXPECT_TRUE(run.logged("[info] 已载入贴纸素材，将在成品右下角叠加"));
  EXPECT_TRUE(run.logged("[warn] 当前是「固定时长」模式（每张图各出一个成品，不拼接），转场不会生效"));
  EXPECT_TRUE(run.logged("[warn] 当前是「固定时长」模式，没有音频参与，音乐卡点不会生效"));
  EXPECT_TRUE(run.logged("[info] 输出尺寸 160x120｜帧率 5｜比特率 200k"));
  // "fixed" never moves pictures, whatever deleteUsed says.
  EXPECT_EQ(file_names(f.pictures()), (std::vector<std::string>{"a.jpg", "it's 图.png", "notes.txt"}));

  // With a single effect choice the index suffix goes away: the first of these runs makes a.mp4,
  // the second finds it taken and makes a(1).mp4. Dedup is still on, so this also shows that plans
  // made by one job do not count as repeats in the next.
  req.encode.effectMode = "none";
  JobRun again = run_single(req);
  ASSERT_TRUE(again.result) << again.result.error().text;
  EXPECT_EQ(again.result->produced, 2u);
  again = run_single(req);
  ASSERT_TRUE(again.result) << again.result.error().text;
  for (const char* name : {"a.mp4", "a(1).mp4", "it's 图.mp4", "it's 图(1).mp4"}) {
    EXPECT_TRUE(exists(f.output() + "/" + name)) << name;
  }
  // The temporary folders are gone once the body returned.
  EXPECT_TRUE(file_names(data_dir() + "/temp").empty());
  EXPECT_TRUE(files_ending(data_dir() + "/temp", ".mp4").empty());
}

// Two of the four pictures cannot be decoded. Each costs its own row only, so the run still
// returns a result, with 2 produced and 2 failed, and not an error.
TEST(JobsSingle, BadPicturesFailTheirOwnRowsAndTheJobGoesOn) {
  JobFolders f;
  make_picture(f.pictures() + "/good.jpg", 320, 240);
  write_file(f.pictures() + "/text.jpg", "this is no picture at all");
  const std::string whole = read_file(make_picture(f.file("whole.jpg"), 320, 240));
  // The first 200 bytes keep the start of a real JPEG but not its image data, so this file looks
  // like a picture for longer than text.jpg does before it fails.
  write_file(f.pictures() + "/truncated.jpg", whole.substr(0, 200));
  write_file(f.pictures() + "/50%d [1]*.jpg", whole);  // pattern characters are plain text
  SingleRequest req = tiny_single(f, "fixed");
  req.outputDir = f.pictures();  // outputs beside the pictures
  JobRun run = run_single(req);
  ASSERT_TRUE(run.result) << run.result.error().text;
  EXPECT_EQ(run.result->produced, 2u);
  EXPECT_EQ(run.result->failed, 2u);
  EXPECT_TRUE(exists(f.pictures() + "/good_0.mp4"));
  EXPECT_TRUE(exists(f.pictures() + "/50%d [1]*_0.mp4"));
  // Row fields are joined by "|", so searching for the status with its separators on both sides
  // cannot match a file name or a message that merely contains the word.
  int failed_rows = 0;
  for (const auto& row : run.rows) failed_rows += contains(row, "|失败|") ? 1 : 0;
  EXPECT_EQ(failed_rows, 2);
}

// These three runs end with an error in place of a result, because nothing in the job could be
// made. Each step repairs the cause of the previous error and brings in the next one.
TEST(JobsSingle, FatalStartsOfTheBody) {
  JobFolders f;
  // GIF is not among the supported types, so a folder holding only this file counts as having no
  // pictures.
  write_file(f.pictures() + "/a.gif", "x");
  SingleRequest req = tiny_single(f, "fixed");
  JobRun none = run_single(req);
  ASSERT_FALSE(none.result);
  EXPECT_EQ(none.result.error().text,
            "图片目录没有可用图片（支持 jpg/jpeg/jpe/jfif/png/bmp/webp）：" + f.pictures());
  // The job stopped before it reported on any item.
  EXPECT_TRUE(none.rows.empty());

  // A usable picture is needed from here on, or the runs below would stop at the picture error
  // again.
  make_picture(f.pictures() + "/a.jpg", 320, 240);
  req.plan = "slideshow";
  JobRun unknown = run_single(req);
  ASSERT_FALSE(unknown.result);
  EXPECT_EQ(unknown.result.error().text, "未知制作方案: slideshow");

  req.plan = "fitMusic";
  write_file(f.audio() + "/song.txt", "x");
  JobRun no_audio = run_single(req);
  ASSERT_FALSE(no_audio.result);
  EXPECT_EQ(no_audio.result.error().text,
            "音频目录没有可用音频（支持 mp3/wav/aac/m4a/flac/ogg/wma/ape）：" + f.audio());
}

// A full fitMusic run with transitions, beat sync, random effects and a sticker together, on one
// good track and one empty file.
TEST(JobsSingle, FitMusicMatchesTheTrackWithTransitionsAndBeats) {
  JobFolders f;
  make_picture(f.pictures() + "/a.jpg", 320, 240);
  make_picture(f.pictures() + "/b.jpg", 320, 240, "yellow");
  make_click_track(f.audio() + "/节拍 it's.wav", 3.0, 120);
  // The zero-byte file is counted as audio by its extension, so the log says 2 tracks. It fails
  // only when its turn comes, and that failure does not use up the target of 1: the good track is
  // still made after it.
  write_file(f.audio() + "/empty.mp3", "");
  SingleRequest req = tiny_single(f, "fitMusic");
  req.targetCount = 1;
  req.encode.durMin = 0.6;
  req.encode.durMax = 1.0;
  req.encode.transition = "fade";
  // Each fade overlaps two clips by 0.2 s, which would shorten the video if the clips merely added
  // up to the track. The length check below expects 3.0 s all the same.
  req.encode.transitionSec = 0.2;
  req.encode.beatSync = true;
  req.encode.effectMode = "random";
  req.useSticker = true;
  make_picture(f.stickers() + "/logo.png", 24, 24, "white");

  JobRun run = run_single(req);
  ASSERT_TRUE(run.result) << run.result.error().text;
  EXPECT_EQ(run.result->produced, 1u);
  EXPECT_EQ(run.result->failed, 1u);  // the zero-byte MP3
  const std::string out = f.output() + "/节拍 it's.mp4";
  ASSERT_TRUE(exists(out));
  EXPECT_NEAR(media_seconds(out), 3.0, kFrame + 0.05);
  EXPECT_EQ(codecs(out), "h264,aac");
  EXPECT_TRUE(run.logged("[info] 识别到音频 2 个"));
  EXPECT_TRUE(run.logged("[info] 音频 节拍 it's.wav｜时长 3.00s｜目标视频长度 3.00s"));
  bool beats = false;
  // Only the start of the line is compared, since the text after it depends on what the beat
  // detection finds.
  for (const auto& line : run.logs) beats |= starts_with(line, "[info] 音乐卡点：检测到 ");
  EXPECT_TRUE(beats);
  // An exact match of the whole folder, so the failed track must not leave a file behind either.
  EXPECT_TRUE(file_names(f.output()) == std::vector<std::string>{"节拍 it's.mp4"});
  bool empty_failed = false;
  for (const auto& row : run.rows) empty_failed |= starts_with(row, "0|empty.mp3|失败|");
  EXPECT_TRUE(empty_failed);
}

// One picture serves two tracks. Outputs are named after the picture, so the second becomes
// p(1).mp4, and the 2 s limit shortens only the longer track: 1 s stays 1 s, 3 s becomes 2 s.
TEST(JobsSingle, MatchAudioCapsTheLength) {
  JobFolders f;
  make_picture(f.pictures() + "/p.jpg", 320, 240);
  make_tone(f.audio() + "/short.mp3", 1.0);
  make_tone(f.audio() + "/long.mp3", 3.0);
  SingleRequest req = tiny_single(f, "matchAudio");
  req.targetCount = 2;
  req.limitLength = true;
  req.limitSeconds = 2.0;
  JobRun run = run_single(req);
  ASSERT_TRUE(run.result) << run.result.error().text;
  EXPECT_EQ(run.result->produced, 2u);
  ASSERT_EQ(file_names(f.output()), (std::vector<std::string>{"p(1).mp4", "p.mp4"}));
  std::vector<double> lengths{media_seconds(f.output() + "/p.mp4"),
                              media_seconds(f.output() + "/p(1).mp4")};
  // Sorted because the test does not care which track got which name, only that one video lasts 1
  // s and the other 2 s.
  std::sort(lengths.begin(), lengths.end());
  EXPECT_NEAR(lengths[0], 1.0, kFrame + 0.05);
  EXPECT_NEAR(lengths[1], 2.0, kFrame + 0.05);
  EXPECT_EQ(codecs(f.output() + "/p.mp4"), "h264,aac");
}

// The capped track is cut: it is levelled over the part the video plays and fades out there.
TEST(JobsSingle, MatchAudioLevelsTheCutTrackAndFadesItOut) {
  JobFolders f;
  make_picture(f.pictures() + "/p.jpg", 320, 240);
  // A 12 s track against a limit of 8 s, so the last 4 s are never played and should not influence
  // the level or the place of the fade.
  make_music(f.audio() + "/quiet.ogg", 12, -25);
  SingleRequest req = tiny_single(f, "matchAudio");
  req.targetCount = 1;
  req.limitLength = true;
  req.limitSeconds = 8.0;
  req.encode.loudness = true;
  JobRun run = run_single(req);
  ASSERT_TRUE(run.result) << run.result.error().text;
  ASSERT_EQ(run.result->produced, 1u);
  const std::string out = f.output() + "/p.mp4";
  EXPECT_TRUE(at_platform_level(out));
  const auto blocks = rms_per_100ms(out);
  // 8 s in blocks of 100 ms gives 80 blocks. The assertion also guards the index 79 used next.
  ASSERT_GE(blocks.size(), 80u);
  // Block 79 covers 7.9 s to 8.0 s, the very end of the cut, and must be close to silent. Block
  // 60, at 6.0 s, must still be clearly audible, so a track that is quiet all through would not
  // pass.
  EXPECT_LT(blocks[79], -50.0);
  EXPECT_GT(blocks[60], -30.0);
}

// A 1 s picture fade at 10 fps: ten frames up from black, ten down to it, in every plan (the
// pieces of a video with transitions, painted apart, fade as the whole video does).
TEST(JobsSingle, VideoFadeRisesFromBlackAndFallsToIt) {
  JobFolders f;
  make_solid_picture(f.pictures() + "/grey.png", 320, 240, "0xc0c0c0");
  make_solid_picture(f.pictures() + "/light.png", 320, 240, "0xd0d0d0");
  make_tone(f.audio() + "/song.mp3", 6.0);
  for (const char* plan : {"fixed", "fitMusic", "matchAudio"}) {
    SCOPED_TRACE(plan);
    // Clears the previous plan's videos so that the loop below measures only this plan's. The
    // folder itself goes too, and the run has to create it again.
    fs::remove_all(f.output());
    SingleRequest req = tiny_single(f, plan);
    req.targetCount = 1;
    req.encode.fps = 10;
    req.encode.durMin = 2.5;  // fitMusic: two clips and a seam
    req.encode.durMax = 2.5;
    req.encode.transition = "fade";
    req.encode.videoFade = 1.0;
    JobRun run = run_single(req);
    ASSERT_TRUE(run.result) << run.result.error().text;
    // Without at least one video the loop below would have nothing to check and the test would
    // pass on an empty folder.
    ASSERT_GE(run.result->produced, 1u);
    for (const auto& name : file_names(f.output())) {
      EXPECT_TRUE(fades_through_black(f.output() + "/" + name, 10));
    }
  }
}

// One picture and two tracks allow only two different plans. Pass 1 makes both, pass 2 meets the
// same two again and skips them, and a pass without a new video ends the job at 2 of 10 instead of
// looping for ever.
TEST(JobsSingle, DedupSkipsRepeatedPlansAndEndsTheLoop) {
  JobFolders f;
  make_picture(f.pictures() + "/only.jpg", 320, 240);
  make_tone(f.audio() + "/1.wav", 0.8);
  make_tone(f.audio() + "/2.wav", 1.2);
  SingleRequest req = tiny_single(f, "fitMusic");
  req.dedup = true;
  req.targetCount = 10;
  JobRun run = run_single(req);
  ASSERT_TRUE(run.result) << run.result.error().text;
  EXPECT_EQ(run.result->produced, 2u);
  EXPECT_EQ(run.result->skipped, 2u);
  // Running out of new plans is a normal end and must not be reported as a cancelled job.
  EXPECT_FALSE(run.result->cancelled);
  EXPECT_TRUE(run.logged("[info] 第 2 轮制作（目标 10 个，已完成 2）"));
  EXPECT_TRUE(run.logged("[warn] 本轮没有产出新的视频，停止继续制作"));
  int skipped = 0;
  for (const auto& row : run.rows) skipped += contains(row, "|跳过|方案与之前重复|100%") ? 1 : 0;
  EXPECT_EQ(skipped, 2);
}

// Each video uses up one picture, so two pictures cover two of the three tracks and the third gets
// none. Falling short of the target of 10 still counts as a successful result.
TEST(JobsSingle, DeleteUsedMovesPicturesAndStopsWhenTheyRunOut) {
  JobFolders f;
  make_picture(f.pictures() + "/1.jpg", 320, 240);
  make_picture(f.pictures() + "/2.jpg", 320, 240, "blue");
  for (const char* name : {"a.wav", "b.wav", "c.wav"}) make_tone(f.audio() + "/" + name, 0.6);
  SingleRequest req = tiny_single(f, "matchAudio");
  req.deleteUsed = true;
  req.targetCount = 10;
  JobRun run = run_single(req);
  ASSERT_TRUE(run.result) << run.result.error().text;
  EXPECT_EQ(run.result->produced, 2u);
  EXPECT_EQ(file_names(f.pictures() + "/已用图片"), (std::vector<std::string>{"1.jpg", "2.jpg"}));
  // The used pictures now lie in a subfolder of this one, so the listing must be empty although
  // the folder still has that subfolder in it.
  EXPECT_TRUE(file_names(f.pictures()).empty());
  const std::string used_up = "[warn] 图片已全部用尽（已移入「已用图片」），停止继续制作";
  EXPECT_EQ(std::count(run.logs.begin(), run.logs.end(), used_up), 2);  // pairing, then pass 2
  EXPECT_TRUE(run.logged("[info] 已移走用过的图片：1.jpg"));
  EXPECT_EQ(file_names(f.output()), (std::vector<std::string>{"1.mp4", "2.mp4"}));
}

// With deleteUsed a video takes a picture per segment and never repeats one; when the
// pictures left cannot cover the next track, that video is not made (it would stop before its
// sound does) and the job ends, leaving those pictures in place.
TEST(JobsSingle, FitMusicWithDeleteUsedNeverMakesAVideoShorterThanItsTrack) {
  // Five pictures and two tracks of three segments each: the first video takes 3, which leaves 2
  // where the second needs 3.
  JobFolders f;
  const char* colours[] = {"red", "green", "blue", "yellow", "white"};
  for (int i = 0; i < 5; ++i) {
    make_solid_picture(f.pictures() + "/" + std::to_string(i) + ".png", 320, 240, colours[i]);
  }
  for (const char* name : {"a.wav", "b.wav"}) make_tone(f.audio() + "/" + name, 1.2);  // 3 segments
  SingleRequest req = tiny_single(f, "fitMusic");
  req.deleteUsed = true;
  req.targetCount = 10;
  JobRun run = run_single(req);
  ASSERT_TRUE(run.result) << run.result.error().text;
  EXPECT_EQ(run.result->produced, 1u);
  // The video that is not made counts as neither failed nor cancelled; the job just ends.
  EXPECT_EQ(run.result->failed, 0u);
  EXPECT_FALSE(run.result->cancelled);
  EXPECT_EQ(file_names(f.output()), std::vector<std::string>{"a.mp4"});
  // Picture and sound lengths are read separately, because a picture stream that stops early could
  // hide behind a file length set by the sound.
  const VideoInfo a = video_info(f.output() + "/a.mp4");
  EXPECT_NEAR(a.duration, 1.2, kFrame + 0.05);  // the picture stream lasts as long as the sound
  EXPECT_NEAR(a.audio_duration, 1.2, kFrame + 0.05);
  EXPECT_EQ(file_names(f.pictures() + "/已用图片").size(), 3u);
  EXPECT_EQ(file_names(f.pictures()).size(), 2u);  // too few for b.wav: kept for a later job
  const std::string used_up = "[warn] 图片已全部用尽（已移入「已用图片」），停止继续制作";
  EXPECT_EQ(std::count(run.logs.begin(), run.logs.end(), used_up), 1);
  EXPECT_FALSE(run.logged("[info] 第 2 轮制作（目标 10 个，已完成 1）"));
  // The second track must not even show up as a row, as no work on it may have begun.
  for (const auto& row : run.rows) EXPECT_FALSE(starts_with(row, "1|b.wav|")) << row;
}

// A sticker is read by what it is too: a WebP saved under a ".png" name is stamped.
TEST(JobsSingle, StickersAreOpenedByWhatTheyAreNotByTheirName) {
  JobFolders f;
  make_solid_picture(f.pictures() + "/black.png", 320, 240, "black");
  make_tone(f.audio() + "/song.wav", 0.6);
  // The encoder is forced to libwebp, so the bytes are WebP whatever the ".png" ending says.
  ASSERT_EQ(sh("ffmpeg -v error -nostdin -y -f lavfi -i color=red:s=80x60 -frames:v 1 -c:v libwebp " +
               shq(f.stickers() + "/sticker.png")),
            0);
  SingleRequest req = tiny_single(f, "matchAudio");
  req.useSticker = true;
  req.targetCount = 1;
  JobRun run = run_single(req);
  ASSERT_TRUE(run.result) << run.result.error().text;
  EXPECT_EQ(run.result->produced, 1u);
  for (const auto& line : run.logs) EXPECT_FALSE(contains(line, "贴纸叠加失败")) << line;
  // The 80x60 red sticker, cut to a fifth of the 160-pixel width, lies in its box on black.
  const StickerBox box = sticker_box(80, 60, 160, 120);
  const int x = static_cast<int>(box.x), y = static_cast<int>(box.y);
  // The sticker is 32 pixels wide (160 / 5) and 24 high (32 x 60 / 80). Starting 2 pixels in, a
  // 28x20 area leaves a 2-pixel margin on every side and so avoids blended or compressed edges.
  const Rgb inside = area_colour(f.output() + "/black.mp4", x + 2, y + 2, 28, 20);
  EXPECT_GT(inside.r, 180);
  EXPECT_LT(inside.g, 40);
  // This strip runs from x - 10 to x - 2 and ends just short of the sticker. It must stay black,
  // which shows that the sticker is neither wider nor further left than its box.
  const Rgb left = area_colour(f.output() + "/black.mp4", x - 10, y + 2, 8, 20);
  EXPECT_LT(left.r, 30);
}

// The sticker is painted into the frames with the pictures: every frame shows it, and no
// encode reads an encoded video again (the pieces are joined and the music laid by copying).
TEST(JobsSingle, AStickeredVideoIsEncodedOnceWithTheStickerOnEveryFrame) {
  JobFolders f;
  // Both backgrounds have almost no green or red, so a frame without the green sticker fails the
  // colour check whichever picture it shows.
  make_solid_picture(f.pictures() + "/a.png", 320, 240, "black");
  make_solid_picture(f.pictures() + "/b.png", 320, 240, "navy");
  make_tone(f.audio() + "/song.wav", 3.0);
  make_solid_picture(f.stickers() + "/logo.png", 24, 24, "0x00FF00");
  SingleRequest req = tiny_single(f, "fitMusic");
  req.targetCount = 1;
  req.useSticker = true;
  req.encode.durMin = req.encode.durMax = 0.8;
  // A slide moves the pictures sideways during each seam, while the sticker has to stay where it
  // is.
  req.encode.transition = "slideleft";
  req.encode.transitionSec = 0.4;
  // Has to be set before the run: the encode count at the end reads the ffmpeg command lines from
  // the job's log.
  ScopedEnv debug("LUMERRA_DEBUG", "1");
  JobRun run = run_single(req);
  ASSERT_TRUE(run.result) << run.result.error().text;
  ASSERT_EQ(run.result->produced, 1u);

  // The 24x24 sticker sits 8 pixels from the 160x120 frame's corner: its middle is (140, 100).
  const std::string out = f.output() + "/song.mp4";
  // Cuts a 4x4 patch from the sticker's middle, x 138 to 141 and y 98 to 101, out of each frame.
  // At 3 bytes per pixel a frame becomes 4 x 4 x 3 = 48 bytes, the unit used in the checks below.
  const std::string pixels = sh_output("ffmpeg -v error -nostdin -i " + shq(out) +
                                       " -vf crop=4:4:138:98 -f rawvideo -pix_fmt rgb24 -");
  ASSERT_EQ(pixels.size() % 48, 0u);
  EXPECT_EQ(pixels.size() / 48, 15u);  // every frame of the 3 s at 5 fps
  // Steps one pixel at a time; at / 48 turns the byte position back into a frame number, so byte
  // 99 belongs to frame 2.
  for (std::size_t at = 0; at + 3 <= pixels.size(); at += 3) {
    const auto r = static_cast<unsigned char>(pixels[at]), g = static_cast<unsigned char>(pixels[at + 1]);
    EXPECT_GT(g, 200) << "frame " << at / 48;
    EXPECT_LT(r, 60) << "frame " << at / 48;
  }
  int encodes = 0;
  for (const auto& line : run.logs) {
    // Commands that join the pieces or lay the music copy the streams and do not name libx264, so
    // they are passed over here.
    if (!contains(line, "[ffmpeg]") || !contains(line, "-c:v libx264")) continue;
    ++encodes;
    EXPECT_TRUE(contains(line, "-i pipe:0")) << line;  // painted frames, never a video
  }
  EXPECT_GE(encodes, 3);  // at least two bodies and a seam
}

// Phones and messengers save PNG and WebP pictures under ".jpg" names.
TEST(JobsSingle, PicturesAreOpenedByWhatTheyAreNotByTheirName) {
  JobFolders f;
  const std::string png = make_picture(f.file("real.png"), 320, 240);
  // Real PNG bytes under a ".jpg" name. The "%d" in it must also be taken literally and not as an
  // image sequence pattern.
  fs::copy_file(png, f.pictures() + "/png 50%d.jpg");
  ASSERT_EQ(sh("ffmpeg -v error -nostdin -y -f lavfi -i color=blue:s=320x240 -frames:v 1 -c:v libwebp " +
               shq(f.pictures() + "/webp.jpg")),
            0);
  write_file(f.pictures() + "/text.jpg", "this is no picture at all");
  SingleRequest req = tiny_single(f, "fixed");
  // The size now comes from a picture and not from the request, so the first picture's dimensions
  // have to be read correctly in spite of its misleading name.
  req.encode.useImageSize = true;
  JobRun run = run_single(req);
  ASSERT_TRUE(run.result) << run.result.error().text;
  EXPECT_EQ(run.result->produced, 2u);
  EXPECT_EQ(run.result->failed, 1u);
  EXPECT_TRUE(run.logged("[info] 使用素材原始宽高：320x240（来自 png 50%d.jpg）"));
  for (const char* name : {"png 50%d_0.mp4", "webp_0.mp4"}) {
    const VideoInfo info = video_info(f.output() + "/" + name);
    EXPECT_EQ(info.codec, "h264") << name;
    EXPECT_EQ(info.width, 320) << name;
  }
  bool text_failed = false;
  // Row 1 because the files are taken in name order: "png 50%d.jpg", "text.jpg", "webp.jpg". The
  // failure in the middle does not stop the one after it.
  for (const auto& row : run.rows) text_failed |= starts_with(row, "1|text.jpg|失败|片段生成失败（text.jpg）");
  EXPECT_TRUE(text_failed);
}

// Undecodable pictures among good ones: every segment still gets a clip, so the video lasts
// as long as its track; only a folder where no picture renders fails its row.
TEST(JobsSingle, FitMusicReplacesClipsThatCannotBeRendered) {
  JobFolders f;
  make_picture(f.pictures() + "/good1.jpg", 320, 240);
  make_picture(f.pictures() + "/good2.jpg", 320, 240, "blue");
  // Six of the eight pictures cannot be decoded, so a 4 s video is very likely to draw some of
  // them.
  for (int i = 0; i < 6; ++i) write_file(f.pictures() + "/bad" + std::to_string(i) + ".jpg", "no picture");
  make_tone(f.audio() + "/song.wav", 4.0);
  SingleRequest req = tiny_single(f, "fitMusic");
  req.encode.effectMode = "none";
  req.targetCount = 1;
  JobRun run = run_single(req);
  ASSERT_TRUE(run.result) << run.result.error().text;
  EXPECT_EQ(run.result->produced, 1u);
  // A clip that was replaced is not a failed video; only the log tells of it.
  EXPECT_EQ(run.result->failed, 0u);
  const VideoInfo info = video_info(f.output() + "/song.mp4");
  EXPECT_NEAR(info.duration, 4.0, kFrame + 0.05);  // the picture stream, not just the sound
  EXPECT_NEAR(info.audio_duration, 4.0, kFrame + 0.05);
  bool replaced = false;
  for (const auto& line : run.logs) replaced |= contains(line, "，改用图片 good");
  EXPECT_TRUE(replaced);

  // Leaves only undecodable files. The folder still lists pictures by name, so the job starts and
  // returns a result, but no segment can find a replacement and the track's row fails.
  for (const char* good : {"/good1.jpg", "/good2.jpg"}) fs::remove(f.pictures() + good);
  JobRun none = run_single(req);
  ASSERT_TRUE(none.result) << none.result.error().text;
  EXPECT_EQ(none.result->produced, 0u);
  EXPECT_EQ(none.result->failed, 1u);
  EXPECT_TRUE(none.rows.back() == "0|song.wav|失败|没有生成任何片段|100%") << none.rows.back();
  // Only the first run's video is there: the failed run neither removed it nor left a song(1).mp4
  // beside it.
  EXPECT_EQ(file_names(f.output()), std::vector<std::string>{"song.mp4"});
}

}  // namespace
}  // namespace lm
