// Child processes on the real system: starting, exit reports, cancel and time limit killing
// the whole group, no descriptor leaks between parallel runs, and detached launches.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <filesystem>
#include <fstream>
#include <string_view>
#include <optional>
#include <string>
#include <span>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/process.h"
#include "support/testing.h"

namespace lm {
namespace {

using platform::Command;
using platform::RunEnd;
using platform::RunOptions;
using platform::RunOutcome;
using namespace std::chrono_literals;

// A tiny number no other test uses, for count_processes_with.
std::string unique_marker() {
  static std::atomic<int> counter{0};
  return "0.000" + std::to_string(::getpid()) + std::to_string(++counter) + "1";
}

RunOptions options_for(Command command) {
  RunOptions options;
  options.command = std::move(command);
  return options;
}

// One run with both streams collected.
struct Collected {
  Result<RunOutcome> outcome;
  std::string out;
  std::string err;
};

Collected run_collecting(RunOptions options) {
  Collected collected;
  options.on_stdout = [&](std::string_view bytes) { collected.out.append(bytes); };
  options.on_stderr = [&](std::string_view bytes) { collected.err.append(bytes); };
  collected.outcome = platform::run_process(options);
  return collected;
}

void expect_gone(const std::string& marker) { EXPECT_EQ(testing::wait_for_processes_with(marker, 0), 0); }

TEST(MediaProcess, RunsBareNamesFromPathWithArgumentsKeptWhole) {
  const Collected run = run_collecting(options_for(Command{
      "sh",
      {"-c", "printf '%s|' \"$@\"; echo err >&2; exit 7", "sh", "with blank", "it's", "中文", ""}}));
  ASSERT_TRUE(run.outcome) << run.outcome.error().text;
  EXPECT_EQ(run.out, "with blank|it's|中文||");
  EXPECT_EQ(run.err, "err\n");
  EXPECT_EQ(run.outcome->end, RunEnd::Exited);
  ASSERT_TRUE(run.outcome->status.code);
  EXPECT_EQ(*run.outcome->status.code, 7);
}

TEST(MediaProcess, StdinIsTheNullDevice) {
  const Collected run = run_collecting(options_for(Command{"cat", {}}));
  ASSERT_TRUE(run.outcome) << run.outcome.error().text;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.outcome->status.code, 0);
}

// Far more than a pipe holds, on both streams at once: neither stream may stall the other.
// A source of `chunks` chunks of `size` bytes each (0: without end), counting its calls.
struct CountingSource {
  std::size_t size = 65536;
  std::size_t chunks = 0;
  std::size_t calls = 0;
  std::vector<std::uint8_t> bytes;
  std::function<void(std::size_t)> on_call;  // after each call, with the number of calls

  std::span<const std::uint8_t> next() {
    ++calls;
    if (on_call) on_call(calls);
    if (chunks != 0 && calls > chunks) return {};
    bytes.assign(size, static_cast<std::uint8_t>('a' + calls % 26));
    return bytes;
  }
};

TEST(MediaProcess, FedInputArrivesWholeAndItsEndClosesThePipe) {
  CountingSource source;
  source.size = 300000;
  source.chunks = 20;
  RunOptions options = options_for(Command{"wc", {"-c"}});
  options.stdin_source = [&] { return source.next(); };
  const Collected run = run_collecting(options);
  ASSERT_TRUE(run.outcome) << run.outcome.error().text;
  EXPECT_EQ(run.outcome->status.code, 0);
  EXPECT_EQ(run.out, "6000000\n");
  EXPECT_EQ(source.calls, 21u);  // every chunk, then the end
}

TEST(MediaProcess, AChildThatStopsReadingEndsAsItsExitSays) {
  CountingSource source;  // without end
  const std::string marker = unique_marker();
  RunOptions options = options_for(Command{"sh", {"-c", "head -c 100000 >/dev/null; echo gone >&2; exit 3", marker}});
  options.stdin_source = [&] { return source.next(); };
  const Collected run = run_collecting(options);
  ASSERT_TRUE(run.outcome) << run.outcome.error().text;
  EXPECT_EQ(run.outcome->end, RunEnd::Exited);
  EXPECT_EQ(run.outcome->status.code, 3);
  EXPECT_EQ(run.err, "gone\n");
  expect_gone(marker);
}

TEST(MediaProcess, TimeLimitAndCancelHoldWhileFeeding) {
  {
    // A child that never reads: the pipe fills, and only the time limit ends the run.
    CountingSource source;
    const std::string marker = unique_marker();
    RunOptions options = options_for(Command{"sleep", {"600", marker}});
    options.time_limit = 300ms;
    options.stdin_source = [&] { return source.next(); };
    const Collected run = run_collecting(options);
    ASSERT_TRUE(run.outcome) << run.outcome.error().text;
    EXPECT_EQ(run.outcome->end, RunEnd::TimedOut);
    expect_gone(marker);
  }
  {
    // A stop in the middle of the stream, from the feeding side itself.
    std::atomic<bool> cancel{false};
    CountingSource source;
    source.on_call = [&](std::size_t calls) {
      if (calls == 10) cancel = true;
    };
    const std::string marker = unique_marker();
    RunOptions options = options_for(Command{"sh", {"-c", "cat >/dev/null", marker}});
    options.cancel = &cancel;
    options.stdin_source = [&] { return source.next(); };
    const Collected run = run_collecting(options);
    ASSERT_TRUE(run.outcome) << run.outcome.error().text;
    EXPECT_EQ(run.outcome->end, RunEnd::Cancelled);
    const std::size_t calls = source.calls;
    EXPECT_GE(calls, 10u);
    expect_gone(marker);
  }
}

TEST(MediaProcess, DeliversLargeOutputOfBothStreamsWhole) {
  const Collected run = run_collecting(options_for(
      Command{"sh", {"-c", "head -c 1000000 /dev/zero >&2 & head -c 1000000 /dev/zero; wait"}}));
  ASSERT_TRUE(run.outcome) << run.outcome.error().text;
  EXPECT_EQ(run.out.size(), 1000000u);
  EXPECT_EQ(run.err.size(), 1000000u);
  EXPECT_EQ(run.outcome->status.code, 0);
}

TEST(MediaProcess, StartFailuresCarryTheSystemText) {
  testing::TempDir dir;
  testing::write_file(dir.file("not-executable"), "#!/bin/sh\n");
  struct Case {
    Command command;
    std::string expected;
  };
  const Case cases[] = {
      {{dir.file("missing"), {}}, "No such file or directory"},
      {{"lumerra-no-such-tool-anywhere", {}}, "No such file or directory"},
      {{dir.file("not-executable"), {}}, "Permission denied"},
      {{dir.path(), {}}, "Permission denied"},
      {{"", {}}, "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command.program);
    Result<RunOutcome> run = platform::run_process(options_for(c.command));
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().text, c.expected);
  }
}

// Empty and relative PATH entries name folders below the working folder: a program there is
// never run for a bare name, while the same folder written whole is searched.
TEST(MediaProcess, BareNamesAreNeverFoundThroughRelativePathEntries) {
  testing::TempDir dir;
  testing::write_file(dir.file("lm-relative-tool"), "#!/bin/sh\necho ran\n");
  ::chmod(dir.file("lm-relative-tool").c_str(), 0755);
  const std::string relative = std::filesystem::relative(dir.path()).string();
  ASSERT_FALSE(relative.starts_with("/"));
  {
    testing::ScopedEnv path("PATH", relative + "::/nonexistent");
    Result<RunOutcome> run = platform::run_process(options_for(Command{"lm-relative-tool", {}}));
    ASSERT_FALSE(run);
    EXPECT_EQ(run.error().text, "No such file or directory");
  }
  testing::ScopedEnv path("PATH", dir.path());
  const Collected run = run_collecting(options_for(Command{"lm-relative-tool", {}}));
  ASSERT_TRUE(run.outcome) << run.outcome.error().text;
  EXPECT_EQ(run.out, "ran\n");
}

TEST(MediaProcess, ReportsSignalDeathWithoutExitCode) {
  Result<RunOutcome> run = platform::run_process(options_for(Command{testing::fake("fake_tool_signal.sh"), {}}));
  ASSERT_TRUE(run) << run.error().text;
  EXPECT_EQ(run->end, RunEnd::Exited);
  EXPECT_FALSE(run->status.code);
  EXPECT_EQ(run->status.signal, SIGSEGV);
}

// Cancel and time limit both kill the child with its helpers; what it wrote before is kept.
TEST(MediaProcess, CancelAndTimeLimitEndTheChildAndItsHelpers) {
  for (const bool by_cancel : {true, false}) {
    SCOPED_TRACE(by_cancel ? "cancel" : "time limit");
    const std::string marker = unique_marker();
    std::atomic<bool> cancel{false};
    int helpers_seen = 0;
    RunOptions options = options_for(Command{testing::fake("fake_tool_sleep.sh"), {marker}});
    if (by_cancel) options.cancel = &cancel;
    if (!by_cancel) options.time_limit = 1500ms;
    Collected run;
    options.on_stdout = [&](std::string_view bytes) {
      run.out.append(bytes);
      // Running, and its sleep starts right after this line.
      helpers_seen = testing::wait_for_processes_with(marker, 2);
      cancel = true;
    };
    const auto start = std::chrono::steady_clock::now();
    run.outcome = platform::run_process(options);
    ASSERT_TRUE(run.outcome) << run.outcome.error().text;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
    EXPECT_EQ(helpers_seen, 2);
    EXPECT_EQ(run.outcome->end, by_cancel ? RunEnd::Cancelled : RunEnd::TimedOut);
    EXPECT_EQ(run.outcome->status.signal, SIGKILL);
    EXPECT_EQ(run.out, "started\n");
    expect_gone(marker);
  }
}

// A helper left behind by a child that ended holds our pipe: it is killed with its group
// instead of keeping the run waiting.
TEST(MediaProcess, AnEndedChildsLeftoversDoNotHoldTheRun) {
  const std::string marker = unique_marker();
  const auto start = std::chrono::steady_clock::now();
  const Collected run =
      run_collecting(options_for(Command{"sh", {"-c", "sleep 30 \"$0\" & echo done", marker}}));
  ASSERT_TRUE(run.outcome) << run.outcome.error().text;
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
  EXPECT_EQ(run.out, "done\n");
  EXPECT_EQ(run.outcome->status.code, 0);
  expect_gone(marker);
}

// A pipe end leaked into another child would keep this child's stream open until that other
// child ends: every short child must reach end of stream long before the sleepers finish.
TEST(MediaProcess, ParallelRunsDoNotLeakPipes) {
  const std::string marker = unique_marker();
  std::atomic<bool> stop{false};
  std::atomic<int> sleepers_started{0};
  std::vector<std::thread> sleepers;
  for (int i = 0; i < 4; ++i) {
    sleepers.emplace_back([&] {
      while (!stop) {
        RunOptions options = options_for(Command{"sleep", {"30", marker}});
        options.cancel = &stop;
        if (platform::run_process(options)) ++sleepers_started;
      }
    });
  }
  double slowest = 0;
  for (int i = 0; i < 30; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const Collected run = run_collecting(options_for(Command{"echo", {"hi"}}));
    ASSERT_TRUE(run.outcome) << run.outcome.error().text;
    EXPECT_EQ(run.out, "hi\n");
    EXPECT_EQ(run.err, "");
    slowest = std::max(
        slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  stop = true;
  for (auto& sleeper : sleepers) sleeper.join();
  EXPECT_LT(slowest, 10.0);  // a leak would hold a stream open for the sleepers' 30 s
  EXPECT_GT(sleepers_started.load(), 0);
  expect_gone(marker);
}

TEST(MediaProcess, DetachedLaunchRunsInItsOwnSession) {
  testing::TempDir dir;
  const std::string pid_file = dir.file("pid");
  ASSERT_TRUE(platform::launch_detached(
      "sh",
      {"-c", "echo $$ > \"$1.tmp\" && mv \"$1.tmp\" \"$1\" && exec sleep 30", "sh", pid_file}));
  for (int i = 0; i < 2000 && !testing::exists(pid_file); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(testing::exists(pid_file));
  const pid_t pid = std::stoi(testing::read_file(pid_file));
  EXPECT_NE(::getsid(pid), ::getsid(0));
  EXPECT_NE(::getppid(), pid);
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string field;
  for (int i = 0; i < 4 && stat >> field; ++i) {
  }
  EXPECT_NE(field, std::to_string(::getpid()));  // not our child: no zombie of ours
  ::kill(pid, SIGKILL);

  Status missing = platform::launch_detached(dir.file("missing"), {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "No such file or directory");
}

}  // namespace
}  // namespace lm
