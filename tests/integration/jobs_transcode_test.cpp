// The audio-to-MP3 job end to end with Debian's ffmpeg on tiny material.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "core/paths.h"
#include "core/text.h"
#include "support/jobs_batch_support.h"
#include "support/render_support.h"

namespace lm {
namespace {

using namespace lm::testing;
namespace fs = std::filesystem;

// Runs the transcode job on small audio files made on the spot and compares what it leaves on disk
// with what it reports. Each test fills its own folders, calls run_transcode and reads the JobRun
// that comes back: result holds the counts or an error, rows the progress shown per file, logs the
// messages. The later tests run the job on threads of their own, one to cancel it through a shared
// JobContext and one to let two jobs compete for the same output names. Those threads have to be
// joined before their JobRun is read.
TEST(JobsTranscode, NamesFollowTheStemAndCollisionsAreNumbered) {
  JobFolders f;
  const std::string source = f.audio();
  // These two share the stem "song" and so both ask for song.mp3; their different lengths show
  // later which source got which name.
  make_tone(source + "/song.flac", 1.0);
  make_tone(source + "/song.mp3", 1.5, 660, 1);
  make_tone(source + "/it's 歌.wav", 1.0);
  // Neither of these is audio, so the count stays at three and the first row reads 1/3.
  write_file(source + "/cover.jpg.txt", "not audio");
  make_picture(source + "/cover.jpg", 64, 48);

  JobRun run = run_transcode({.sourceDir = source, .outputDir = f.output()});
  ASSERT_TRUE(run.result) << run.result.error().text;
  EXPECT_EQ(run.result->produced, 3u);
  EXPECT_EQ(run.result->failed, 0u);
  EXPECT_FALSE(run.result->cancelled);
  // List order (byte order of names): "it's 歌.wav", "song.flac", "song.mp3".
  EXPECT_EQ(file_names(f.output()),
            (std::vector<std::string>{"it's 歌.mp3", "song(1).mp3", "song.mp3"}));
  for (const auto& name : file_names(f.output())) {
    const std::string out = f.output() + "/" + name;
    EXPECT_EQ(codecs(out), "mp3") << name;
    EXPECT_EQ(audio_entry(out, "sample_rate"), "44100") << name;
  }
  // song.flac sorts before song.mp3 and takes the plain name, so the numbered file has to be the
  // 1.5 second one; 1.0 here would mean the order had changed.
  EXPECT_NEAR(media_seconds(f.output() + "/song(1).mp3"), 1.5, 0.1);  // from song.mp3
  EXPECT_TRUE(run.logged("[info] 音频素材目录：" + source));
  EXPECT_TRUE(run.logged("[info] 音频成品目录：" + f.output()));
  EXPECT_TRUE(run.logged("[info] 发现音频 3 个，开始统一转码为 MP3"));
  EXPECT_TRUE(run.logged("[ok] 转码完成：" + f.output() + "/song(1).mp3"));
  // A row reads index, source name, state, detail and percent. The index starts at 0 while the
  // counter in the detail starts at 1, so the first file is 0 and 1/3; once a file is done, the
  // detail holds its output name instead.
  EXPECT_EQ(run.rows.front(), "0|it's 歌.wav|转码中|1/3|0%");
  EXPECT_EQ(run.rows.back(), "2|song.mp3|完成|song(1).mp3|100%");
  EXPECT_TRUE(files_ending(f.output(), ".part").empty());

  // Source and output the same folder: the new file sits next to the source, which stays.
  const std::string same = f.file("same");
  fs::create_directories(same);
  make_tone(same + "/song.mp3", 1.0);
  // The bytes are kept because the name alone proves nothing: a job that wrote over its own input
  // would still leave a song.mp3 behind.
  const std::string before = read_file(same + "/song.mp3");
  JobRun again = run_transcode({.sourceDir = same, .outputDir = same});
  ASSERT_TRUE(again.result) << again.result.error().text;
  EXPECT_EQ(file_names(same), (std::vector<std::string>{"song(1).mp3", "song.mp3"}));
  EXPECT_EQ(read_file(same + "/song.mp3"), before);
}

// With loudness every MP3 comes out at the platforms' level, whatever its source's; a
// nearly silent file is converted as it is, with a line saying so.
TEST(JobsTranscode, LoudnessLevelsEveryFileButANearlySilentOne) {
  JobFolders f;
  const std::string source = f.audio();
  make_music(source + "/a quiet.ogg", 6, -28);
  make_music(source + "/b loud.wav", 6, 8);
  // Noise at amplitude 0.0005 peaks near 20*log10(0.0005) = -66 dB of full scale: a real signal,
  // but far too faint to count as music.
  make_audio(source + "/c hiss.wav", "anoisesrc=d=3:a=0.0005");
  JobRun run = run_transcode({.sourceDir = source, .outputDir = f.output(), .loudness = true});
  ASSERT_TRUE(run.result) << run.result.error().text;
  // The hiss counts as produced too: a file too quiet to level gets a warning, not a failure.
  ASSERT_EQ(run.result->produced, 3u);
  for (const char* name : {"a quiet.mp3", "b loud.mp3"}) {
    EXPECT_TRUE(at_platform_level(f.output() + "/" + name));
    EXPECT_EQ(audio_entry(f.output() + "/" + name, "sample_rate"), "44100") << name;
  }
  // Left alone, the noise stays well under this bound; levelled like the other two, it would come
  // out far above it.
  EXPECT_LT(measured_loudness(f.output() + "/c hiss.mp3").integrated, -50.0);
  EXPECT_TRUE(run.logged("[warn] c hiss.wav：音乐几乎无声，保持原音量"));
}

// Checks two ways of going wrong. A bad file only raises the failed count, and result still holds
// a value; a folder that cannot be used puts an error into result itself, and no row is ever
// shown.
TEST(JobsTranscode, BadFilesFailAloneAndUnusableFoldersEndTheJob) {
  JobFolders f;
  // In list order good.wav comes between empty.mp3 and text.ogg, so it is made only if the job
  // carries on after a failure.
  make_tone(f.audio() + "/good.wav", 1.0);
  write_file(f.audio() + "/empty.mp3", "");
  write_file(f.audio() + "/text.ogg", "this is no audio at all");
  JobRun run = run_transcode({.sourceDir = f.audio(), .outputDir = f.output()});
  ASSERT_TRUE(run.result) << run.result.error().text;
  EXPECT_EQ(run.result->produced, 1u);
  EXPECT_EQ(run.result->failed, 2u);
  // Failed runs leave neither a partial file nor a file under the final name.
  EXPECT_EQ(file_names(f.output()), std::vector<std::string>{"good.mp3"});
  int failed_rows = 0;
  // Matches only up to the exit code, so the test does not depend on which number ffmpeg ends
  // with.
  for (const auto& row : run.rows) failed_rows += contains(row, "|失败|ffmpeg 退出码") ? 1 : 0;
  EXPECT_EQ(failed_rows, 2);
  bool logged = false;
  for (const auto& line : run.logs)
    logged |= starts_with(line, "[error] empty.mp3 转码失败：ffmpeg 退出码");
  EXPECT_TRUE(logged);

  // This folder is not empty but holds just a picture, which has to give the same refusal as
  // having no audio at all.
  fs::create_directories(f.file("pictures only"));
  make_picture(f.file("pictures only") + "/a.jpg", 64, 48);
  const struct {
    TranscodeRequest req;
    std::string error;
  } cases[] = {
      {{f.file("pictures only"), f.output()},
       "音频素材目录里没有音频文件（支持 mp3/wav/aac/m4a/flac/ogg/wma/ape）：" +
           f.file("pictures only")},
      {{f.file("missing"), f.output()}, "目录不存在或不可访问: " + f.file("missing")},
      {{f.audio(), "  "}, "未设置成品目录"},
  };
  // The requests are filled by position, source folder first and output folder second. The last
  // one passes two blanks as its output folder, and that counts as not set.
  for (const auto& c : cases) {
    JobRun refused = run_transcode(c.req);
    ASSERT_FALSE(refused.result) << c.error;
    EXPECT_EQ(refused.result.error().text, c.error);
    EXPECT_TRUE(refused.rows.empty());
  }
}

// Cancels from the test's thread while the job works on c.flac, then checks that the finished
// files stay, the unfinished one is gone, and d.wav and e.wav are never begun.
TEST(JobsTranscode, CancelDuringTheThirdFileLeavesNoPartialOutput) {
  JobFolders f;
  make_tone(f.audio() + "/a.wav", 1.0);
  make_tone(f.audio() + "/b.wav", 1.0);
  // Ten minutes of silence: tiny to make, seconds to encode, so the cancel lands mid-run.
  ASSERT_EQ(sh("ffmpeg -v error -nostdin -y -f lavfi -i anullsrc=r=8000:cl=mono -t 600 " +
               shq(f.audio() + "/c.flac")),
            0);
  make_tone(f.audio() + "/d.wav", 1.0);
  make_tone(f.audio() + "/e.wav", 1.0);

  // ctx and run are declared before the thread that uses them. If an ASSERT leaves the test early,
  // the jthread is destroyed first and joins, so the job never outlives what it refers to.
  JobContext ctx;
  std::optional<JobRun> run;
  std::jthread job(
      [&] { run = run_transcode({.sourceDir = f.audio(), .outputDir = f.output()}, ctx); });
  // The third file is being written under the job's private name.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // Both halves are needed. A .part file alone could belong to a.wav or b.wav; with b.mp3 already
  // under its final name, a partial file means a later one is being written.
  const auto third_started = [&] {
    return exists(f.output() + "/b.mp3") && !files_ending(f.output(), ".mp3.part").empty();
  };
  while (!third_started() && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  // The loop also ends when the 60 seconds run out, so the condition is asked again before
  // cancelling.
  ASSERT_TRUE(third_started()) << "the third file never started";
  ctx.cancel->store(true);
  // run is written by the job's thread without a lock; only after this join may it be read.
  job.join();

  ASSERT_TRUE(run && run->result) << (run ? run->result.error().text : "no result");
  EXPECT_EQ(run->result->produced, 2u);
  EXPECT_EQ(run->result->failed, 0u);
  EXPECT_TRUE(run->result->cancelled);
  EXPECT_EQ(file_names(f.output()), (std::vector<std::string>{"a.mp3", "b.mp3"}));
  // The last row is still the third file's starting row: a cancelled file gets no closing row,
  // neither done nor failed.
  EXPECT_EQ(run->rows.back(), "2|c.flac|转码中|3/5|0%");
  // The ffmpeg that was reading c.flac has the source folder in its command line, so a count of
  // zero shows that it ended along with the job.
  EXPECT_EQ(wait_for_processes_with(f.audio(), 0), 0);
}

// Runs two jobs at once whose sources have the same names, so every output name is wanted twice,
// in a folder that already holds foreign files with the .mp3.part ending.
TEST(JobsTranscode, TwoJobsIntoOneFolderLoseNothing) {
  JobFolders f;
  const std::string one = f.file("one"), two = f.file("two");
  fs::create_directories(one);
  fs::create_directories(two);
  for (const char* name : {"a", "b", "c"}) {
    // The length marks the owner: 1 second for the first job, 2 seconds for the second.
    make_tone(one + "/" + name + ".wav", 1.0, 440);
    make_tone(two + "/" + name + ".wav", 2.0, 880);
  }
  // What a user or another program left in the folder is never written through or touched.
  fs::create_directories(f.output());
  write_file(f.file("victim"), "someone else's file");
  // Opening this name for writing would follow the link and change victim, which is why the
  // contents of victim are compared at the end.
  fs::create_symlink(f.file("victim"), f.output() + "/a.mp3.part");
  write_file(f.output() + "/b.mp3.part", "the user's own half download");

  std::optional<JobRun> first, second;
  {
    // Both threads live in this inner block, and its end joins them, so first and second are
    // complete when they are read below.
    std::jthread a([&] { first = run_transcode({.sourceDir = one, .outputDir = f.output()}); });
    std::jthread b([&] { second = run_transcode({.sourceDir = two, .outputDir = f.output()}); });
  }
  ASSERT_TRUE(first && first->result && second && second->result);
  EXPECT_EQ(first->result->produced + second->result->produced, 6u);
  const auto names = file_names(f.output());
  // Which job gets a plain name and which a numbered one depends on timing, so the list checks the
  // names without saying whose they are.
  EXPECT_EQ(names, (std::vector<std::string>{"a(1).mp3", "a.mp3", "a.mp3.part", "b(1).mp3",
                                              "b.mp3", "b.mp3.part", "c(1).mp3", "c.mp3"}));
  // Three of each length: no output was overwritten by the other job.
  int short_ones = 0, long_ones = 0;
  for (const auto& name : names) {
    // Skips the two .mp3.part entries, which are not output and, in the case of b.mp3.part, not
    // even audio.
    if (!name.ends_with(".mp3")) continue;
    const double seconds = media_seconds(f.output() + "/" + name);
    short_ones += std::abs(seconds - 1.0) < 0.2 ? 1 : 0;
    long_ones += std::abs(seconds - 2.0) < 0.2 ? 1 : 0;
  }
  EXPECT_EQ(short_ones, 3);
  EXPECT_EQ(long_ones, 3);
  EXPECT_EQ(read_file(f.file("victim")), "someone else's file");
  EXPECT_TRUE(fs::is_symlink(f.output() + "/a.mp3.part"));
  EXPECT_EQ(read_file(f.output() + "/b.mp3.part"), "the user's own half download");
}

}  // namespace
}  // namespace lm
