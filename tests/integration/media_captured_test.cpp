// run_captured on real programs and fake tools (named as such): exit codes, decoding of the
// local code page, the time limit with partial output kept, and start failures.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "media/captured.h"
#include "media/runner.h"
#include "support/testing.h"

namespace lm {
namespace {

using namespace std::chrono_literals;

// Runs shell commands and fake tools through run_captured and checks the Captured it gives back. A
// tool that exits with an error, dies by a signal or overruns its limit still yields a value, with
// the details in its fields; a tool that cannot be started yields an error instead. This helper
// builds each Command from hidden_command and then sets its arguments.
Command command(std::string program, std::vector<std::string> args) {
  Command c = hidden_command(std::move(program));
  c.args = std::move(args);
  return c;
}

TEST(MediaCaptured, CollectsBothStreamsAndTheExitCode) {
  Result<Captured> run = run_captured(command("sh", {"-c", "echo out; echo err >&2; exit 4"}), 10s);
  ASSERT_TRUE(run) << run.error().text;
  EXPECT_EQ(run->exit_code, 4);
  EXPECT_EQ(run->out, "out\n");
  EXPECT_EQ(run->err, "err\n");
  EXPECT_FALSE(run->timed_out);

  // Far more than a pipe holds, on both streams at once.
  run = run_captured(
      command(
          "sh",
          {"-c",
           "head -c 1000000 /dev/zero | tr '\\0' a; head -c 1000000 /dev/zero | tr '\\0' b >&2"}),
      30s);
  // A reader that drained one stream to its end before touching the other would hang here: the
  // tool would block on the full pipe and never close the first.
  ASSERT_TRUE(run) << run.error().text;
  EXPECT_EQ(run->exit_code, 0);
  EXPECT_EQ(run->out, std::string(1000000, 'a'));
  EXPECT_EQ(run->err, std::string(1000000, 'b'));
}

TEST(MediaCaptured, DecodesTheLocalCodePage) {
  Result<Captured> run = run_captured(command(testing::fake("fake_tool_gb18030.sh"), {}), 10s);
  ASSERT_TRUE(run) << run.error().text;
  EXPECT_EQ(run->exit_code, 1);
  EXPECT_EQ(run->out, "正在处理\n");
  EXPECT_EQ(run->err, "错误：文件\n");
}

TEST(MediaCaptured, TimeLimitKillsTheToolAndKeepsWhatItWrote) {
  // The process id makes the argument specific to this run, so the search at the end does not
  // count another run's tool; id 4321 gives 0.00043213.
  const std::string marker = "0.000" + std::to_string(::getpid()) + "3";
  const auto start = std::chrono::steady_clock::now();
  Result<Captured> run =
      run_captured(command(testing::fake("fake_tool_sleep.sh"), {marker}), 300ms);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  ASSERT_TRUE(run) << run.error().text;
  EXPECT_TRUE(run->timed_out);
  // A killed tool has no exit code. A tool that dies by a signal has none either, so timed_out is
  // what tells the two apart.
  EXPECT_FALSE(run->exit_code);
  EXPECT_EQ(run->out, "started\n");
  EXPECT_EQ(run->err, "waiting\n");
  EXPECT_EQ(testing::wait_for_processes_with(marker, 0), 0);
}

TEST(MediaCaptured, SignalDeathHasNoExitCodeButIsNoTimeOut) {
  Result<Captured> run = run_captured(command(testing::fake("fake_tool_signal.sh"), {}), 10s);
  ASSERT_TRUE(run) << run.error().text;
  EXPECT_FALSE(run->exit_code);
  EXPECT_FALSE(run->timed_out);
  EXPECT_EQ(run->err, "about to crash\n");
}

TEST(MediaCaptured, StartFailureIsTheSystemText) {
  testing::TempDir dir;
  // The directory is new and empty, so the path names nothing.
  Result<Captured> run = run_captured(command(dir.file("ffprobe"), {}), 10s);
  ASSERT_FALSE(run);
  EXPECT_EQ(run.error().text, "No such file or directory");
}

}  // namespace
}  // namespace lm
