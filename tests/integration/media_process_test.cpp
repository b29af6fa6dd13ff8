// Child processes on the real system: starting, exit reports, killing the whole group,
// no descriptor leaks between parallel spawns, and detached launches.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/platform.h"
#include "platform/process.h"
#include "support/testing.h"

namespace lm {
namespace {

using platform::Child;
using platform::Command;
using namespace std::chrono_literals;

// A tiny number no other test uses, for count_processes_with.
std::string unique_marker() {
  static std::atomic<int> counter{0};
  return "0.000" + std::to_string(::getpid()) + std::to_string(++counter) + "1";
}

TEST(MediaProcess, RunsBareNamesFromPathWithArgumentsKeptWhole) {
  Result<Child> child = Child::spawn(Command{
      "sh",
      {"-c", "printf '%s|' \"$@\"; echo err >&2; exit 7", "sh", "with blank", "it's", "中文", ""}});
  ASSERT_TRUE(child) << child.error().text;
  platform::PipeReader out = child->take_stdout();
  platform::PipeReader err = child->take_stderr();
  EXPECT_EQ(out.read_all(), "with blank|it's|中文||");
  EXPECT_EQ(err.read_all(), "err\n");
  platform::ExitStatus status = child->wait();
  ASSERT_TRUE(status.code);
  EXPECT_EQ(*status.code, 7);
}

TEST(MediaProcess, StdinIsTheNullDevice) {
  Result<Child> child = Child::spawn(Command{"cat", {}});
  ASSERT_TRUE(child) << child.error().text;
  platform::PipeReader out = child->take_stdout();
  EXPECT_EQ(out.read_all(), "");
  EXPECT_EQ(child->wait().code, 0);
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
    Result<Child> child = Child::spawn(c.command);
    ASSERT_FALSE(child);
    EXPECT_EQ(child.error().text, c.expected);
  }
}

TEST(MediaProcess, ReportsSignalDeathWithoutExitCode) {
  Result<Child> child = Child::spawn(Command{testing::fake("fake_tool_signal.sh"), {}});
  ASSERT_TRUE(child) << child.error().text;
  platform::ExitStatus status = child->wait();
  EXPECT_FALSE(status.code);
  EXPECT_EQ(status.signal, SIGSEGV);
}

TEST(MediaProcess, KillEndsTheChildAndItsHelpers) {
  const std::string marker = unique_marker();
  Result<Child> child = Child::spawn(Command{testing::fake("fake_tool_sleep.sh"), {marker}});
  ASSERT_TRUE(child) << child.error().text;
  platform::PipeReader out = child->take_stdout();
  char buffer[16];
  ASSERT_GT(out.read(buffer, sizeof buffer), 0);  // running, and its sleep started after this
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(testing::count_processes_with(marker), 2);

  auto polled = child->try_wait();
  ASSERT_TRUE(polled);
  EXPECT_FALSE(*polled);
  child->kill();
  child->kill();  // idempotent
  platform::ExitStatus status = child->wait();
  EXPECT_EQ(status.signal, SIGKILL);
  EXPECT_EQ(out.read_all(), "");  // end of stream: nobody holds the pipe any more
  EXPECT_EQ(testing::count_processes_with(marker), 0);
}

TEST(MediaProcess, DestructorKillsARunningChild) {
  const std::string marker = unique_marker();
  {
    Result<Child> child = Child::spawn(Command{testing::fake("fake_tool_sleep.sh"), {marker}});
    ASSERT_TRUE(child) << child.error().text;
    platform::PipeReader out = child->take_stdout();
    char buffer[16];
    ASSERT_GT(out.read(buffer, sizeof buffer), 0);
  }
  // The direct child is reaped by the destructor; its helper got SIGKILL too but may take a
  // moment to vanish from /proc.
  for (int i = 0; i < 100 && testing::count_processes_with(marker) > 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(testing::count_processes_with(marker), 0);
}

// Children never outlive the program; the closest thing a test can end is the spawning thread.
TEST(MediaProcess, ChildDiesWithTheThreadThatStartedIt) {
  std::optional<Child> orphan;
  std::thread spawner([&] {
    Result<Child> child = Child::spawn(Command{"sleep", {"30"}});
    if (child) orphan.emplace(std::move(*child));
  });
  spawner.join();
  ASSERT_TRUE(orphan);
  const auto start = std::chrono::steady_clock::now();
  platform::ExitStatus status = orphan->wait();
  EXPECT_EQ(status.signal, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);
}

// A pipe end leaked into another child would keep this child's stream open until that other
// child ends: every short child must reach end of stream long before the sleepers finish.
TEST(MediaProcess, ParallelSpawnsDoNotLeakPipes) {
  const std::string marker = unique_marker();
  std::vector<Child> sleepers;
  std::mutex sleepers_mutex;
  std::atomic<bool> stop{false};
  std::thread spawner([&] {
    while (!stop) {
      Result<Child> sleeper = Child::spawn(Command{"sleep", {"30", marker}});
      if (!sleeper) continue;
      std::lock_guard lock(sleepers_mutex);
      sleepers.push_back(std::move(*sleeper));
      if (sleepers.size() > 8) sleepers.erase(sleepers.begin());  // killed and reaped
    }
  });
  double slowest = 0;
  for (int i = 0; i < 30; ++i) {
    const auto start = std::chrono::steady_clock::now();
    Result<Child> child = Child::spawn(Command{"echo", {"hi"}});
    ASSERT_TRUE(child) << child.error().text;
    platform::PipeReader out = child->take_stdout();
    platform::PipeReader err = child->take_stderr();
    EXPECT_EQ(out.read_all(), "hi\n");
    EXPECT_EQ(err.read_all(), "");
    child->wait();
    slowest = std::max(
        slowest, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  stop = true;
  spawner.join();
  EXPECT_LT(slowest, 10.0);  // a leak would hold a stream open for the sleepers' 30 s
  EXPECT_GT(sleepers.size(), 0u);
  sleepers.clear();  // killed and reaped
  EXPECT_EQ(testing::count_processes_with(marker), 0);
}

TEST(MediaProcess, DetachedLaunchRunsInItsOwnSession) {
  testing::TempDir dir;
  const std::string pid_file = dir.file("pid");
  ASSERT_TRUE(platform::launch_detached(
      "sh",
      {"-c", "echo $$ > \"$1.tmp\" && mv \"$1.tmp\" \"$1\" && exec sleep 30", "sh", pid_file}));
  for (int i = 0; i < 200 && !testing::exists(pid_file); ++i) std::this_thread::sleep_for(10ms);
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
