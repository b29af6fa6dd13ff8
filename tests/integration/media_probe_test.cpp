// The probes against Debian's ffprobe on material made here: streams, durations, picture
// sizes with EXIF rotation, names that ffmpeg would otherwise read as patterns, and errors.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "core/job.h"
#include "media/probe.h"
#include "support/testing.h"

namespace lm {
namespace {

using testing::shq;

// Probes small media files and checks the sizes, streams, durations and error texts that come
// back. The tests share one temporary directory that lives as long as the suite: file() turns a
// name into a path there and has make() build it if nothing is there yet, while missing() gives
// paths that cannot exist. Since the files are shared, tests must only read them; the one that
// needs files of its own naming uses a separate directory.
class MediaProbe_ : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { dir_ = new testing::TempDir(); }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  // Material is made on first use, so a test run on its own (as CTest runs them) makes only
  // what it needs.
  static std::string file(const std::string& name) {
    const std::string path = dir_->file(name);
    // The file's presence is the only record that its recipe has run, so text.mp4, which several
    // tests ask for, is made once per run of the suite.
    if (!testing::exists(path)) make(name, path);
    return path;
  }
  // A path where nothing is.
  static std::string missing(const std::string& name) { return dir_->file("missing/" + name); }

 private:
  static void run_ok(const std::string& command_line) {
    // A fatal assertion needs a function returning void and leaves only that function. After a
    // failed command the caller goes on, so the test is marked failed here and will often fail
    // again at the probe.
    ASSERT_EQ(testing::sh(command_line), 0) << command_line;
  }

  // The name picks the recipe, so a new kind of material needs a branch here; a name without one
  // fails the test instead of giving a path to nothing.
  static void make(const std::string& name, const std::string& path) {
    if (name == "pic.jpg") {
      testing::make_picture(path, 64, 48);
    } else if (name == "odd.png") {
      // RGB keeps the odd size: a 4:2:0 picture would be cut to even sides on the way.
      run_ok("ffmpeg -v error -y -f lavfi -i testsrc2=s=1001x667,format=rgb24 -frames:v 1 " +
             shq(path));
    } else if (name == "tone.wav") {
      testing::make_tone(path, 1.0, 440, 2);
    } else if (name == "with cover.mp3") {
      // The two ingredients are made directly, not through file(), and have no recipe of their
      // own.
      const std::string tone = testing::make_tone(dir_->file("tone.mp3"), 1.0, 440, 2);
      const std::string cover = testing::make_picture(dir_->file("cover.jpg"), 32, 24);
      // Takes the sound from the first input and the picture from the second, both copied
      // unchanged, so the codecs stay mp3 and mjpeg. The attached_pic mark makes the picture a
      // cover, which ffprobe still lists as a video stream.
      run_ok("ffmpeg -v error -y -i " + shq(tone) + " -i " + shq(cover) +
             " -map 0:a -map 1:v -c copy -id3v2_version 3 -disposition:v attached_pic " +
             shq(path));
    } else if (name == "silent.mp4") {
      run_ok("ffmpeg -v error -y -f lavfi -i testsrc2=s=32x32:d=0.2 -c:v mpeg4 " + shq(path));
    } else if (name == "raw.h264") {
      // A bare H.264 stream has no container to state its length, so ffprobe answers N/A for the
      // duration.
      run_ok("ffmpeg -v error -y -f lavfi -i testsrc2=s=32x32:d=0.2 -c:v libx264 -f h264 " +
             shq(path));
    } else if (name == "text.mp4") {
      testing::write_file(path, "this is not a video\n");
    } else if (name.starts_with(
                   "orientation")) {  // orientationN.jpg: 40x20 with EXIF orientation N
      testing::make_picture(path, 40, 20);
      // "orientation" has 11 letters, so the character at index 11 is the digit: orientation6.jpg
      // gives 6. With -n exiftool takes the value as a number instead of a description.
      run_ok("exiftool -q -overwrite_original -n -Orientation=" + name.substr(11, 1) + " " +
             shq(path));
    } else {
      FAIL() << "no recipe for " << name;
    }
  }

  static testing::TempDir* dir_;
};
testing::TempDir* MediaProbe_::dir_ = nullptr;

TEST_F(MediaProbe_, ProbeMediaReadsStreams) {
  const MediaProbe picture = probe_media("ffprobe", file("pic.jpg"));
  EXPECT_FALSE(picture.error);
  EXPECT_TRUE(picture.has_video);
  EXPECT_FALSE(picture.has_audio);
  EXPECT_EQ(picture.video_codec, "mjpeg");
  // A stream that is absent leaves its codec empty and is not an error.
  EXPECT_EQ(picture.audio_codec, "");
  EXPECT_EQ(std::pair(picture.width, picture.height), std::pair(64u, 48u));

  const MediaProbe odd = probe_media("ffprobe", file("odd.png"));
  EXPECT_EQ(odd.video_codec, "png");
  EXPECT_EQ(std::pair(odd.width, odd.height), std::pair(1001u, 667u));

  const MediaProbe covered = probe_media("ffprobe", file("with cover.mp3"));
  EXPECT_FALSE(covered.error);
  // has_video is true for a song with cover art, so on its own it does not mean that the file is a
  // film.
  EXPECT_TRUE(covered.has_video);
  EXPECT_TRUE(covered.has_audio);
  EXPECT_EQ(covered.audio_codec, "mp3");
  EXPECT_EQ(covered.video_codec, "mjpeg");
  EXPECT_EQ(std::pair(covered.width, covered.height), std::pair(32u, 24u));
  // MP3 comes in frames of 1152 samples, about 26 ms at 44100 Hz, plus padding from the encoder,
  // hence the wider tolerance than for the PCM file below.
  EXPECT_NEAR(covered.duration, 1.0, 0.1);

  const MediaProbe wav = probe_media("ffprobe", file("tone.wav"));
  EXPECT_FALSE(wav.error);
  EXPECT_FALSE(wav.has_video);
  EXPECT_EQ(wav.audio_codec, "pcm_s16le");
  EXPECT_EQ(wav.channels, 2u);
  EXPECT_EQ(wav.sample_rate, 44100u);
  EXPECT_NEAR(wav.duration, 1.0, 0.01);
}

TEST_F(MediaProbe_, ProbeMediaErrors) {
  const MediaProbe text = probe_media("ffprobe", file("text.mp4"));
  ASSERT_TRUE(text.error);
  // The same file makes probe_duration quote ffprobe's own complaint; here the answer only says
  // that no stream was found.
  EXPECT_EQ(*text.error, "文件里既没有视频流也没有音频流");
  EXPECT_FALSE(text.has_video || text.has_audio);

  const MediaProbe no_tool = probe_media(missing("ffprobe"), file("pic.jpg"));
  ASSERT_TRUE(no_tool.error);
  EXPECT_EQ(*no_tool.error, "调用 ffprobe 失败: No such file or directory");
  // When the tool cannot be started, the fields keep their empty values, so error has to be
  // checked before the size is used.
  EXPECT_EQ(no_tool.width, 0u);

  // A program standing in for an ffprobe whose output is not JSON: it only echoes.
  const MediaProbe garbled = probe_media("echo", file("pic.jpg"));
  ASSERT_TRUE(garbled.error);
  EXPECT_EQ(*garbled.error, "无法解析探测结果（可能不是媒体文件）: ");
}

TEST_F(MediaProbe_, ProbeDuration) {
  Result<double> wav = probe_duration("ffprobe", file("tone.wav"));
  ASSERT_TRUE(wav) << wav.error().text;
  EXPECT_NEAR(*wav, 1.0, 0.01);

  struct Case {
    std::string program;
    std::string file;
    std::string expected;
  };
  // Three different failures: ffprobe answers with something that is not a number, ffprobe rejects
  // the file, and ffprobe cannot be started. The first two name the file without its folder; the
  // full path in the second comes from ffprobe's own message.
  const Case cases[] = {
      {"ffprobe", file("raw.h264"), "时长异常: raw.h264 = N/A"},
      {"ffprobe", file("text.mp4"),
       "无法读取时长: text.mp4 (" + file("text.mp4") +
           ": Invalid data found when processing input)"},
      {missing("ffprobe"), file("tone.wav"), "调用 ffprobe 失败: No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    Result<double> got = probe_duration(c.program, c.file);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().text, c.expected);
  }
}

TEST_F(MediaProbe_, PictureSizeFollowsExifOrientation) {
  // Orientation 3 is a half turn and keeps the sides, while 6 and 8 are quarter turns and swap
  // them, so the stored 40x20 is reported as 20x40.
  const std::pair<int, std::pair<std::uint32_t, std::uint32_t>> cases[] = {
      {1, {40, 20}}, {3, {40, 20}}, {6, {20, 40}}, {8, {20, 40}}};
  for (const auto& [orientation, expected] : cases) {
    SCOPED_TRACE(orientation);
    auto size = picture_size("ffprobe", file("orientation" + std::to_string(orientation) + ".jpg"));
    ASSERT_TRUE(size) << size.error().text;
    EXPECT_EQ(*size, expected);
  }
  EXPECT_EQ(picture_size("ffprobe", file("text.mp4")).error().text, "无法读取图片尺寸: text.mp4");
  EXPECT_EQ(picture_size(missing("ffprobe"), file("pic.jpg")).error().text,
            "调用 ffprobe 失败: No such file or directory");
}

// probe_image_size has no way to fail: if the picture cannot be read, it logs a warning and falls
// back to the requested size. Both sides come out even, as 4:2:0 video needs.
TEST_F(MediaProbe_, ProbeImageSizeRoundsAndLogs) {
  struct Case {
    std::string name;
    std::string ffprobe;
    bool use_image_size;
    std::uint32_t width, height;
    std::string picture;
    std::pair<std::uint32_t, std::uint32_t> expected;
    std::vector<std::string> logs;
  };
  // Odd sides are rounded down: 1001x667 becomes 1000x666 and 1081x1921 becomes 1080x1920. The log
  // line gives the size as read, before rounding. With use_image_size off, the picture's size
  // plays no part and nothing is logged.
  const Case cases[] = {
      {"own size, evened",
       "ffprobe",
       true,
       1920,
       1080,
       file("odd.png"),
       {1000, 666},
       {"[info] 使用素材原始宽高：1001x667（来自 odd.png）"}},
      {"own size, turned",
       "ffprobe",
       true,
       1920,
       1080,
       file("orientation6.jpg"),
       {20, 40},
       {"[info] 使用素材原始宽高：20x40（来自 orientation6.jpg）"}},
      {"requested, tiny", "ffprobe", false, 3, 3, file("odd.png"), {2, 2}, {}},
      {"requested, odd", "ffprobe", false, 1081, 1921, file("odd.png"), {1080, 1920}, {}},
      {"unreadable picture",
       "ffprobe",
       true,
       720,
       1280,
       file("text.mp4"),
       {720, 1280},
       {"[warn] 读取素材宽高失败，改用设定值：无法读取图片尺寸: text.mp4"}},
      {"no ffprobe",
       missing("ffprobe"),
       true,
       720,
       1280,
       file("pic.jpg"),
       {720, 1280},
       {"[warn] 读取素材宽高失败，改用设定值：调用 ffprobe 失败: No such file or directory"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new context, so the snapshot below holds the lines of this case alone.
    JobContext job;
    job.job = "single";
    EXPECT_EQ(probe_image_size(c.ffprobe, c.use_image_size, c.width, c.height, c.picture, job),
              c.expected);
    EXPECT_EQ(job.logs->snapshot(), c.logs);
  }
}

// Names that ffmpeg reads as sequences or patterns unless told otherwise, each placed next to
// decoys of another size that such a reading would pick up instead.
TEST_F(MediaProbe_, NamesAreNeverPatterns) {
  // A directory of its own keeps the decoys away from the shared material.
  testing::TempDir names;
  const std::string decoy =
      testing::read_file(testing::make_picture(names.file("decoy.png"), 80, 60));
  // Each decoy is what a pattern reading would find: a%d.jpg would match a0.jpg, b%03d.jpg would
  // match b000.jpg, star*.jpg would match starX.jpg and c[1].jpg would match c1.jpg.
  for (const char* name : {"a0.jpg", "a1.jpg", "b000.jpg", "b001.jpg", "starX.jpg", "c1.jpg"}) {
    testing::write_file(names.file(name), decoy);
  }
  const std::string original = testing::read_file(file("pic.jpg"));
  for (const char* name : {"with blank.jpg", "it's.jpg", "中文 图片.jpg", "a%d.jpg", "b%03d.jpg",
                           "50%off.jpg", "star*.jpg", "c[1].jpg"}) {
    SCOPED_TRACE(name);
    const std::string path = names.file(name);
    testing::write_file(path, original);
    auto size = picture_size("ffprobe", path);
    ASSERT_TRUE(size) << size.error().text;
    // 64x48 is the size of pic.jpg, whose bytes were just written under this name; 80x60 would
    // mean that a decoy had been read.
    EXPECT_EQ(*size, std::pair(64u, 48u));
  }
  // probe_media is a separate entry point, so it is tried as well, on two of the files the loop
  // above has written.
  for (const char* name : {"a%d.jpg", "star*.jpg"}) {
    SCOPED_TRACE(name);
    const MediaProbe probe = probe_media("ffprobe", names.file(name));
    EXPECT_FALSE(probe.error);
    EXPECT_EQ(std::pair(probe.width, probe.height), std::pair(64u, 48u));
  }
}

// The answer is a plain bool, so a file that cannot be read and an ffprobe that cannot be started
// both look like a file without sound.
TEST_F(MediaProbe_, ProbeHasAudio) {
  struct Case {
    std::string ffprobe;
    std::string file;
    bool expected;
  };
  const Case cases[] = {
      {"ffprobe", file("tone.wav"), true},    {"ffprobe", file("with cover.mp3"), true},
      {"ffprobe", file("silent.mp4"), false}, {"ffprobe", file("pic.jpg"), false},
      {"ffprobe", file("text.mp4"), false},   {missing("ffprobe"), file("tone.wav"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(probe_has_audio(c.ffprobe, c.file), c.expected);
  }
}

}  // namespace
}  // namespace lm
