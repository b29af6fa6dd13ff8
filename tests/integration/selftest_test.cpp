// The self-test mode, run as the real program from a copy in a folder of its own, so that
// the copy "beside the executable" lands somewhere the test can see.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <cmath>
#include <filesystem>
#include <thread>

#include "core/json.h"
#include "core/text.h"
#include "support/jobs_batch_support.h"
#include "support/program_run.h"
#include "support/render_support.h"

namespace lm {
namespace {

using namespace lm::testing;
namespace fs = std::filesystem;

class SelfTest : public ::testing::Test {
 protected:
  SelfTest() {
    fs::create_directories(work());
    fs::copy_file(std::string(LUMERRA_BINARY_DIR) + "/lumerra", program());
  }
  std::string program() const { return root_.file("bin-lumerra"); }
  std::string beside() const { return root_.file("selftest.json"); }  // the program's folder
  std::string work() const { return root_.file("work"); }
  std::string file(const std::string& name) const { return root_.file(name); }

  // Runs `lumerra` with the arguments in the working folder and a private data folder.
  void run(const std::vector<std::string>& args) const {
    std::string line =
        "cd " + shq(work()) + " && APPDATA=" + shq(root_.file("appdata")) + " " + shq(program());
    for (const auto& arg : args) line += " " + shq(arg);
    ASSERT_EQ(sh(line + " >/dev/null 2>&1"), 0) << line;
  }

  // The results file, checked to be in the stored-file form.
  Json results(const std::string& path) const {
    const std::string text = read_file(path);
    const Json value = Json::parse(text, nullptr, false);
    EXPECT_FALSE(value.is_discarded()) << path;
    EXPECT_EQ(text, dump_file(value)) << "not two-space, byte-ordered, without final newline";
    return value;
  }

 private:
  TempDir root_;
};

void expect_hardware_step(const Json& step) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : step.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"encoder", "ffmpeg", "ffprobe", "gpus", "logs", "name",
                                            "ok"}));
  EXPECT_EQ(step["name"], "hardware");
  EXPECT_EQ(step["ok"], true);
  ASSERT_GE(step["logs"].size(), 2u);
  EXPECT_EQ(step["logs"][0], "ffmpeg  : " + step["ffmpeg"].get<std::string>());
  EXPECT_EQ(step["logs"][1], "ffprobe : " + step["ffprobe"].get<std::string>());
  EXPECT_TRUE(step["encoder"].contains("name") && step["encoder"].contains("opts"));
}

TEST_F(SelfTest, WithoutPicturesAndOutputOnlyTheHardwareStepIsWritten) {
  const std::vector<std::vector<std::string>> runs{
      {"--selftest"},
      {"--selftest", "", "--multi", file("multi"), "--out", file("out")},  // no --img
      {"--selftest", "--img", file("pictures")},  // the value after --selftest
  };
  const std::vector<std::string> written{"selftest.json", "selftest.json", "--img"};
  for (std::size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(i);
    fs::remove(work() + "/" + written[i]);
    run(runs[i]);
    const Json value = results(work() + "/" + written[i]);
    ASSERT_EQ(value.size(), 1u);
    ASSERT_EQ(value["steps"].size(), 1u);
    expect_hardware_step(value["steps"][0]);
  }
  EXPECT_FALSE(exists(beside()));     // no second copy when no scenario could run
  EXPECT_FALSE(exists(file("out")));  // nor an output folder
}

TEST_F(SelfTest, FixedScenarioRecordsItsFilesAndARelativePathGetsASecondCopy) {
  const std::string pictures = file("pictures");
  fs::create_directories(pictures);
  make_picture(pictures + "/p.jpg", 320, 240);
  run({"--selftest", "r.json", "--img", pictures, "--out", file("out"), "--transcode", pictures});

  const Json value = results(work() + "/r.json");
  EXPECT_EQ(read_file(beside()), read_file(work() + "/r.json"));
  std::vector<std::string> keys;
  for (const auto& [key, member] : value.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"encoder", "ffmpeg", "steps"}));
  const Json& steps = value["steps"];
  ASSERT_EQ(steps.size(), 3u);
  expect_hardware_step(steps[0]);
  EXPECT_EQ(value["ffmpeg"], steps[0]["ffmpeg"]);
  EXPECT_EQ(value["encoder"], steps[0]["encoder"]);

  const Json& fixed = steps[1];
  EXPECT_EQ(fixed["name"], "single-fixed-all-effects");
  ASSERT_EQ(fixed["ok"], true) << fixed.dump();
  EXPECT_EQ(fixed["produced"], 6);
  EXPECT_EQ(fixed["failed"], 0);
  EXPECT_EQ(fixed["skipped"], 0);
  EXPECT_FALSE(fixed.contains("error"));
  const double seconds = fixed["seconds"].get<double>();
  EXPECT_GT(seconds, 0);
  EXPECT_NEAR(seconds * 100, std::round(seconds * 100), 1e-6);
  std::vector<std::string> names;
  for (const auto& f : fixed["files"]) {
    names.push_back(f["name"]);
    EXPECT_GT(f["size"].get<std::uint64_t>(), 1024u);
    EXPECT_EQ(f["size"].get<std::uint64_t>(), fs::file_size(file("out/fixed/") + names.back()));
    EXPECT_EQ(colour_tags(file("out/fixed/") + names.back()), "tv/bt709/bt709/bt709/");
  }
  EXPECT_EQ(names, (std::vector<std::string>{"p_0.mp4", "p_1.mp4", "p_2.mp4", "p_3.mp4", "p_4.mp4",
                                             "p_5.mp4"}));
  EXPECT_TRUE(std::count(fixed["logs"].begin(), fixed["logs"].end(),
                         "[info] 输出尺寸 1280x720｜帧率 25｜比特率 4M"));
  EXPECT_TRUE(std::count(fixed["rows"].begin(), fixed["rows"].end(), "0|p.jpg|完成|p_5.mp4|100%"));

  // A scenario whose body fails records the error and no counts.
  const Json& transcode = steps[2];
  EXPECT_EQ(transcode["name"], "transcode");
  EXPECT_EQ(transcode["ok"], false);
  EXPECT_EQ(transcode["error"],
            "音频素材目录里没有音频文件（支持 mp3/wav/aac/m4a/flac/ogg/wma/ape）：" + pictures);
  EXPECT_FALSE(transcode.contains("produced") || transcode.contains("failed") ||
               transcode.contains("skipped"));
  EXPECT_EQ(transcode["files"], Json::array());
  EXPECT_TRUE(fs::is_directory(file("out/transcode")));

  // An absolute results path writes one file; earlier outputs stay and are listed again.
  fs::remove(beside());
  run({"--selftest", file("abs.json"), "--img", pictures, "--out", file("out")});
  const Json again = results(file("abs.json"));
  EXPECT_FALSE(exists(beside()));
  ASSERT_EQ(again["steps"].size(), 2u);
  EXPECT_EQ(again["steps"][1]["files"].size(), 12u);
}

// Ctrl-C or SIGTERM while the self-test or the hardware check waits on a hung tool: the
// program ends within seconds with the terminal's stop status, the tool with it, and writes no
// results that would read as a finished run.
TEST_F(SelfTest, AStopSignalEndsTheTerminalModesWithoutLeavingAChild) {
  const std::string hung = file("hung-ffmpeg-" + std::to_string(::getpid()) + ".sh");
  fs::copy_file(fake("fake_tool_sleep.sh"), hung);
  ScopedEnv appdata("APPDATA", file("appdata"));
  ScopedEnv tool("LUMERRA_FFMPEG", hung);
  ScopedEnv probe("LUMERRA_FFPROBE", hung);
  struct Case {
    std::vector<std::string> args;
    int signal;
    int status;
    std::string written;  // a results file the run must not leave
  } cases[] = {
      {{"--selftest", file("int.json")}, SIGINT, 130, file("int.json")},
      {{"--selftest", file("term.json")}, SIGTERM, 143, file("term.json")},
      {{"--hwcheck"}, SIGINT, 130, file("appdata") + "/Lumerra/hwcheck.json"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[0] + " " + std::to_string(c.signal));
    ProgramRun run(platform::Command{program(), c.args});
    ASSERT_TRUE(run.started()) << run.start_error();
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (count_processes_with(hung) == 0 && std::chrono::steady_clock::now() < give_up)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_GT(count_processes_with(hung), 0) << "the hung tool never ran";
    const auto sent = std::chrono::steady_clock::now();
    ASSERT_TRUE(run.signal(c.signal));
    const auto status = run.wait_exit(std::chrono::seconds(15));
    ASSERT_TRUE(status) << "still running after the stop signal";
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(6));
    EXPECT_EQ(status->code, c.status) << run.err();
    EXPECT_EQ(wait_for_processes_with(hung, 0), 0);
    EXPECT_FALSE(exists(c.written));
  }
}

}  // namespace
}  // namespace lm
