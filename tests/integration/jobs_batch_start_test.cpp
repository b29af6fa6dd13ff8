// Starting the sub-folder job and the MP3 job: refusals, and whole runs through the headless
// runner with its exit status.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "app/run_mode.h"
#include "core/paths.h"
#include "core/text.h"
#include "jobs/start.h"
#include "support/jobs_batch_support.h"

namespace lm {
namespace {

using namespace lm::testing;
namespace fs = std::filesystem;

// Calls the two start commands directly with unusable requests, then drives them through
// run_headless. A direct refusal comes back as an error and leaves no job running in AppState. In
// a headless run the same kind of refusal becomes status 2, with its text on the error stream and
// nothing on the output stream, while a finished job gives 0 and prints its rows and summary.
TEST(JobsBatchStart, RefusalsNameTheMissingFolderAndLeaveTheSlotFree) {
  JobFolders f;
  // The error is looked for as a part of the answer's text. Blank means more than empty here: the
  // ideographic space U+3000 and a tab count too. The first case leaves both folders blank and
  // expects the source folder to be named, so that one is checked first.
  const struct {
    StartCommand start;
    Json request;
    std::string error;
  } cases[] = {
      {&start_multi,
       {{"sourceDir", " \u3000"}, {"outputDir", " "}, {"mode", "audio"}},
       "请先选择素材目录"},
      {&start_multi,
       {{"sourceDir", f.pictures()}, {"outputDir", "\t"}, {"mode", "audio"}},
       "请先选择成品文件夹"},
      {&start_multi, {{"sourceDir", f.pictures()}, {"outputDir", f.output()}}, "mode"},
      {&start_multi,
       {{"sourceDir", f.pictures()}, {"outputDir", f.output()}, {"mode", "audio"}, {"fps", -1}},
       "fps"},
      {&start_transcode, {{"sourceDir", ""}, {"outputDir", f.output()}}, "请先选择音频素材目录"},
      {&start_transcode, {{"sourceDir", f.audio()}, {"outputDir", " "}}, "请先选择音频成品目录"},
  };
  // All cases share this state, so a slot left taken by one refusal would show up in its own check
  // and disturb the next.
  AppState state;
  HardwareCache hardware;
  hardware.set_hardware(HardwareReport{});  // no detection during the test
  Backend backend;
  for (const auto& c : cases) {
    auto answer = c.start(state, backend, hardware, nullptr, c.request);
    ASSERT_FALSE(answer) << c.request.dump();
    EXPECT_TRUE(contains(answer.error().text, c.error)) << answer.error().text;
    EXPECT_FALSE(state.job_snapshot().running);
  }
}

TEST(JobsBatchStart, HeadlessRunsEndWithTheirSummaryAndStatus) {
  JobFolders f;
  make_tone(f.audio() + "/a.wav", 1.0);
  Backend backend;
  std::ostringstream out, err;
  // Nothing here creates the mp3 folder, so the run has to.
  const Json transcode{{"sourceDir", f.audio()}, {"outputDir", f.output() + "/mp3"}};
  EXPECT_EQ(run_headless(&start_transcode, transcode, backend, out, err, false), 0) << err.str();
  EXPECT_TRUE(contains(out.str(), "0|a.wav|完成|a.mp3|100%")) << out.str();
  EXPECT_TRUE(contains(out.str(), "任务完成：成功 1，失败 0，跳过 0")) << out.str();
  EXPECT_TRUE(exists(f.output() + "/mp3/a.mp3"));

  // The pictures folder has no sub-folders: refused before any job starts.
  make_picture(f.pictures() + "/a.jpg", 320, 240);
  std::ostringstream out2, err2;
  const Json multi{{"sourceDir", f.pictures()}, {"outputDir", f.output()}, {"mode", "duration"}};
  EXPECT_EQ(run_headless(&start_multi, multi, backend, out2, err2, false), 2);
  EXPECT_EQ(err2.str(), "素材目录下没有子文件夹，无法制作：" + f.pictures() + "\n");
  EXPECT_TRUE(out2.str().empty()) << out2.str();
}

}  // namespace
}  // namespace lm
