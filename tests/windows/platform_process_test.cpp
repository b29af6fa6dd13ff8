// run_process with real Windows children (this test program playing a part): argument lists
// that survive the command line, both streams, exit codes, the time limit and cancel flag,
// and no grandchild left behind.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>
#include <thread>

#include "platform/process.h"
#include "windows/win_support.h"

namespace lm::platform {
namespace {

struct Captured {
  std::string out, err;
};

RunOptions options_for(const std::vector<std::string>& args, Captured& captured) {
  RunOptions options;
  options.command = {wintest::self_path(), args};
  options.on_stdout = [&captured](std::string_view bytes) { captured.out += bytes; };
  options.on_stderr = [&captured](std::string_view bytes) { captured.err += bytes; };
  return options;
}

class WinProcess : public ::testing::Test {
 protected:
  void TearDown() override { wintest::set_child_mode(nullptr); }
};

TEST_F(WinProcess, ArgumentsArriveAsTheyWereGiven) {
  wintest::set_child_mode(L"echo");
  Captured captured;
  const std::vector<std::string> args = {"a b", "", "中文 'x'", "end\\", "q\"uote"};
  const auto run = run_process(options_for(args, captured));
  ASSERT_TRUE(run.has_value()) << run.error().text;
  EXPECT_EQ(run->end, RunEnd::Exited);
  EXPECT_EQ(run->status.code, 0);
  EXPECT_EQ(captured.out, "[a b]\n[]\n[中文 'x']\n[end\\]\n[q\"uote]\n");
}

TEST_F(WinProcess, BothStreamsAndTheExitCode) {
  wintest::set_child_mode(L"streams");
  Captured captured;
  const auto run = run_process(options_for({}, captured));
  ASSERT_TRUE(run.has_value()) << run.error().text;
  EXPECT_EQ(run->end, RunEnd::Exited);
  EXPECT_EQ(run->status.code, 3);
  EXPECT_EQ(captured.out, "out-1\nout-2\n");
  EXPECT_EQ(captured.err, "err-1\n");
}

TEST_F(WinProcess, TimeLimitKillsTheChildAndWhatItStarted) {
  wintest::set_child_mode(L"spawn");
  Captured captured;
  RunOptions options = options_for({}, captured);
  options.time_limit = std::chrono::milliseconds(1500);
  const auto started = std::chrono::steady_clock::now();
  const auto run = run_process(options);
  ASSERT_TRUE(run.has_value()) << run.error().text;
  EXPECT_EQ(run->end, RunEnd::TimedOut);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
  // The grandchild wrote its id; it must be gone with the job.
  const DWORD grandchild = static_cast<DWORD>(std::stoul(captured.out));
  HANDLE h = ::OpenProcess(SYNCHRONIZE, FALSE, grandchild);
  if (h) {
    EXPECT_EQ(::WaitForSingleObject(h, 5000), WAIT_OBJECT_0);
    ::CloseHandle(h);
  }
}

TEST_F(WinProcess, CancelFlagEndsTheRun) {
  wintest::set_child_mode(L"sleep");
  Captured captured;
  std::atomic<bool> cancel{false};
  RunOptions options = options_for({}, captured);
  options.cancel = &cancel;
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    cancel = true;
  });
  const auto run = run_process(options);
  ASSERT_TRUE(run.has_value()) << run.error().text;
  EXPECT_EQ(run->end, RunEnd::Cancelled);
}

// Chunks of `size` bytes, `chunks` of them (0: without end).
struct Source {
  std::size_t size = 65536;
  std::size_t chunks = 0;
  std::size_t calls = 0;
  std::vector<std::uint8_t> bytes;
  std::span<const std::uint8_t> next() {
    if (chunks != 0 && ++calls > chunks) return {};
    bytes.assign(size, 'x');
    return bytes;
  }
};

TEST_F(WinProcess, FedInputArrivesWholeAndStopsWithTheChild) {
  {
    wintest::set_child_mode(L"count");
    Captured captured;
    Source source;
    source.size = 300000;
    source.chunks = 20;
    RunOptions options = options_for({}, captured);
    options.stdin_source = [&] { return source.next(); };
    const auto run = run_process(options);
    ASSERT_TRUE(run.has_value()) << run.error().text;
    EXPECT_EQ(run->status.code, 0);
    EXPECT_EQ(captured.out, "6000000\n");
  }
  {
    // A child that leaves while more is coming ends as it says.
    wintest::set_child_mode(L"readsome");
    Captured captured;
    Source source;
    RunOptions options = options_for({}, captured);
    options.stdin_source = [&] { return source.next(); };
    const auto run = run_process(options);
    ASSERT_TRUE(run.has_value()) << run.error().text;
    EXPECT_EQ(run->end, RunEnd::Exited);
    EXPECT_EQ(run->status.code, 3);
  }
  {
    // One that never reads: the time limit ends it.
    wintest::set_child_mode(L"sleep");
    Captured captured;
    Source source;
    RunOptions options = options_for({}, captured);
    options.time_limit = std::chrono::milliseconds(1000);
    options.stdin_source = [&] { return source.next(); };
    const auto run = run_process(options);
    ASSERT_TRUE(run.has_value()) << run.error().text;
    EXPECT_EQ(run->end, RunEnd::TimedOut);
  }
}

TEST_F(WinProcess, MissingProgramIsTheSystemsError) {
  Captured captured;
  RunOptions options;
  options.command = {"no-such-program-here", {}};
  const auto run = run_process(options);
  ASSERT_FALSE(run.has_value());
  EXPECT_FALSE(run.error().text.empty());
}

// Ending all children cannot be undone, so it happens in a process of its own.
void end_all_then_exit() {
  wintest::set_child_mode(L"sleep");
  Captured captured;
  std::optional<Result<RunOutcome>> run;
  std::thread runner([&] { run = run_process(options_for({}, captured)); });
  std::this_thread::sleep_for(std::chrono::milliseconds(700));
  end_all_children();
  runner.join();
  // Killed while running (or refused at start, when the end came first) ...
  const bool ended = run && (!run->has_value() || (*run)->status.code == 1);
  // ... and every later start refused.
  wintest::set_child_mode(L"echo");
  const bool refused = !run_process(options_for({}, captured)).has_value();
  std::exit(ended && refused ? 0 : 1);
}

TEST_F(WinProcess, EndAllChildrenKillsRunningOnesAndRefusesNewOnes) {
  EXPECT_EXIT(end_all_then_exit(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace lm::platform
