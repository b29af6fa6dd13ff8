// run_ffmpeg against Debian's ffmpeg and a few fake tools (named as such): progress,
// cancellation, the time limit, failure texts, and streams that are not UTF-8 or never end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <span>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/job.h"
#include "media/runner.h"
#include "support/core_support.h"
#include "support/testing.h"

namespace lm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string unique_marker(const std::string& what) {
  static std::atomic<int> counter{0};
  return "lumerra-" + what + "-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
}

RunHooks recording_hooks(std::vector<double>& progress, std::vector<std::string>& logs) {
  RunHooks hooks;
  hooks.cancel = make_cancel_flag();
  hooks.on_progress = [&progress](double f) { progress.push_back(f); };
  hooks.on_log = [&logs](const std::string& line) { logs.push_back(line); };
  return hooks;
}

TEST(MediaRunner, CancelFromAnotherThreadStopsALongEncodeAtOnce) {
  const std::string marker = unique_marker("cancel");
  std::vector<double> progress;
  std::vector<std::string> logs;
  RunHooks hooks = recording_hooks(progress, logs);
  Clock::time_point cancelled_at;
  std::thread canceller([&] {
    std::this_thread::sleep_for(700ms);
    cancelled_at = Clock::now();
    hooks.cancel->store(true);
  });
  Status result = run_ffmpeg("ffmpeg",
                             {"-y", "-re", "-f", "lavfi", "-i", "testsrc2=s=64x48:r=25:d=600",
                              "-metadata", "title=" + marker, "-f", "null", "-"},
                             600.0, hooks);
  const auto returned_at = Clock::now();
  canceller.join();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Cancelled);
  // Far sooner than the ten-minute encode would end, with room for a busy machine.
  EXPECT_LT(returned_at - cancelled_at, 5s);
  EXPECT_EQ(testing::wait_for_processes_with(marker, 0), 0);
  for (double f : progress) EXPECT_LT(f, 1.0);  // no success report after a cancel
}

TEST(MediaRunner, ProgressRisesAndStopsAtOne) {
  std::vector<double> progress;
  std::vector<std::string> logs;
  // Read at its own pace, 1.6 s of video against an expected 1 s: progress must rise while
  // it runs, hit the ceiling before the end, and never pass it.
  Status result = run_ffmpeg("ffmpeg",
                             {"-y", "-stats_period", "0.1", "-re", "-f", "lavfi", "-i",
                              "testsrc2=s=64x48:r=25:d=1.6", "-f", "null", "-"},
                             1.0, recording_hooks(progress, logs));
  ASSERT_TRUE(result) << result.error().text;
  ASSERT_FALSE(progress.empty());
  int rising_steps = 0;
  for (std::size_t i = 0; i < progress.size(); ++i) {
    EXPECT_GE(progress[i], 0.0);
    EXPECT_LE(progress[i], 1.0);
    if (i > 0) {
      EXPECT_GE(progress[i], progress[i - 1]);
      if (progress[i] > progress[i - 1] && progress[i] < 1.0) ++rising_steps;
    }
  }
  EXPECT_GE(rising_steps, 3);
  EXPECT_EQ(progress.back(), 1.0);
  EXPECT_GE(std::count(progress.begin(), progress.end(), 1.0), 2);  // capped while still running
}

TEST(MediaRunner, ArgumentPrefixAndDiagnosticLine) {
  const std::vector<std::string> args = {"-y", "-f",   "lavfi", "-i", "color=s=16x16:d=0.2",
                                         "-f", "null", "-"};
  struct Case {
    double total;
    std::optional<std::string> debug;
    std::vector<std::string> expected_logs;
  };
  const std::string base = "-y -f lavfi -i color=s=16x16:d=0.2 -f null -";
  const Case cases[] = {
      {0, "", {"[ffmpeg] -hide_banner -nostdin " + base}},
      {0.2, "1", {"[ffmpeg] -hide_banner -nostdin -progress pipe:1 -nostats " + base}},
      {0.2, "\xff\xfe", {}},  // not text: as if unset
      {0.2, std::nullopt, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.total);
    testing::ScopedEnv debug("LUMERRA_DEBUG", c.debug);
    std::vector<double> progress;
    std::vector<std::string> logs;
    Status result = run_ffmpeg("ffmpeg", args, c.total, recording_hooks(progress, logs));
    ASSERT_TRUE(result) << result.error().text;
    EXPECT_EQ(logs, c.expected_logs);
    ASSERT_FALSE(progress.empty());
    EXPECT_EQ(progress.back(), 1.0);
    if (c.total == 0) {
      EXPECT_EQ(progress, std::vector<double>{1.0});  // nothing while running
    }
  }
}

TEST(MediaRunner, FailureTexts) {
  testing::TempDir dir;
  testing::ScopedEnv no_path("PATH", dir.path());
  struct Case {
    std::string program;
    std::vector<std::string> args;
    std::string expected_prefix;
    std::string expected_part;
  };
  const Case cases[] = {
      {"/usr/bin/ffmpeg",
       {"-y", "-i", dir.file("missing picture.png"), "-f", "null", "-"},
       "ffmpeg 退出码 1: ",
       "No such file or directory"},
      {dir.file("ffmpeg"), {}, "无法启动 ffmpeg: ", "No such file or directory"},
      {"ffmpeg",
       {},
       "无法启动 ffmpeg: ",
       "No such file or directory"},  // bare name, nothing on PATH
      {testing::fake("fake_tool_signal.sh"), {}, "ffmpeg 异常终止", ""},
      {testing::fake("fake_tool_gb18030.sh"), {}, "ffmpeg 退出码 1: ", "错误：文件"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    Status result = run_ffmpeg(c.program, c.args, 0, RunHooks{});
    ASSERT_FALSE(result);
    EXPECT_TRUE(result.error().text.starts_with(c.expected_prefix)) << result.error().text;
    EXPECT_NE(result.error().text.find(c.expected_part), std::string::npos) << result.error().text;
  }
  // The signal death has nothing after its text.
  EXPECT_EQ(run_ffmpeg(testing::fake("fake_tool_signal.sh"), {}, 0, RunHooks{}).error().text,
            "ffmpeg 异常终止");
}

TEST(MediaRunner, CancelledEvenWhenTheToolExitsCleanly) {
  RunHooks hooks;
  hooks.cancel = make_cancel_flag();
  hooks.cancel->store(true);
  bool reported = false;
  hooks.on_progress = [&](double) { reported = true; };
  Status result = run_ffmpeg("true", {}, 0, hooks);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Cancelled);
  EXPECT_FALSE(reported);
}

TEST(MediaRunner, TimeLimitStopsAHangingTool) {
  const std::string marker = "0.000" + std::to_string(::getpid()) + "7";
  const auto start = Clock::now();
  Status result = run_ffmpeg(testing::fake("fake_tool_sleep.sh"), {marker}, 0, RunHooks{}, 300ms);
  EXPECT_LT(Clock::now() - start, 20s);  // the tool would sleep 60 s
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::TimedOut);
  EXPECT_EQ(result.error().text, "ffmpeg 异常终止");
  EXPECT_EQ(testing::wait_for_processes_with(marker, 0), 0);
}

TEST(MediaRunner, FloodedStreamsAreDrainedAndTheErrorStaysBounded) {
  Status result = run_ffmpeg(testing::fake("fake_tool_flood.sh"), {}, 0, RunHooks{}, 60s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "ffmpeg 退出码 3: last words of the flood");

  // The same flood with progress on: the progress reader must drain standard output too.
  result = run_ffmpeg(testing::fake("fake_tool_flood.sh"), {}, 5.0, RunHooks{}, 60s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "ffmpeg 退出码 3: last words of the flood");
}

// A damaged MP3 whose tag claims UTF-8 but holds GBK bytes: ffmpeg prints the title raw and
// then keeps writing decoding errors. The readers go on past that line to the end.
TEST(MediaRunner, TextThatIsNotUtf8DoesNotStallTheTool) {
  testing::TempDir dir;
  const std::string plain = testing::make_tone(dir.file("plain.mp3"), 40, 440, 1);
  std::string audio = testing::read_file(plain);
  std::uint32_t seed = 1;
  for (std::size_t i = 0; i < audio.size(); i += 200) {
    for (std::size_t j = 0; j < 12 && i + j < audio.size(); ++j) {
      seed = seed * 1103515245u + 12345u;
      audio[i + j] = static_cast<char>(seed >> 24);
    }
  }
  const std::string title = "\x03\xd6\xd0\xce\xc4\xb1\xea\xcc\xe2";  // "UTF-8", then GBK 中文标题
  std::string frame = std::string("TIT2") + '\0' + '\0' + '\0' + static_cast<char>(title.size()) +
                      '\0' + '\0' + title;
  std::string tag = std::string("ID3\x04", 4) + '\0' + '\0' + '\0' + '\0' + '\0' +
                    static_cast<char>(frame.size()) + frame;
  const std::string damaged = dir.file("损坏 的.mp3");
  testing::write_file(damaged, tag + audio);

  Status result =
      run_ffmpeg("ffmpeg", {"-y", "-i", damaged, "-f", "null", "-"}, 40.0, RunHooks{}, 20s);
  EXPECT_TRUE(result) << result.error().text;
  // Stopping at the first decoding error: its summary comes from lines after the title's.
  result =
      run_ffmpeg("ffmpeg", {"-y", "-xerror", "-i", damaged, "-f", "null", "-"}, 0, RunHooks{}, 20s);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().text, "ffmpeg 退出码 1: Conversion failed!");
}

TEST(MediaRunner, AnEncoderThatDiesMidStreamReportsItsOwnError) {
  // Raw frames on ffmpeg's standard input for an output it cannot write: the error is
  // ffmpeg's own line, not the broken pipe the feeding side saw.
  std::vector<std::uint8_t> frame(64 * 48 * 3 / 2, 128);
  std::size_t fed = 0;
  RunHooks hooks;
  hooks.input = [&]() -> std::span<const std::uint8_t> {
    ++fed;
    return frame;
  };
  const std::string missing = "/nonexistent-" + unique_marker("dir") + "/out.mp4";
  Status result = run_ffmpeg("ffmpeg",
                             {"-y", "-f", "rawvideo", "-pix_fmt", "yuv420p", "-video_size", "64x48",
                              "-framerate", "25", "-i", "pipe:0", "-c:v", "libx264", "-f", "mp4", missing},
                             0, hooks);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::ToolFailed);
  EXPECT_NE(result.error().text.find("No such file or directory"), std::string::npos) << result.error().text;
  EXPECT_EQ(result.error().text.find("Broken pipe"), std::string::npos) << result.error().text;
  EXPECT_GE(fed, 1u);
}

TEST(MediaRunner, JobHooksReportOnTheJobsRow) {
  auto sink = std::make_shared<testing::RecordingSink>();
  JobContext windowed;
  windowed.events = sink;
  windowed.job = "single";
  Status result =
      run_ffmpeg("ffmpeg", {"-y", "-f", "lavfi", "-i", "color=s=16x16:d=0.3", "-f", "null", "-"},
                 0.3, job_hooks(windowed, 3));
  ASSERT_TRUE(result) << result.error().text;
  const auto events = sink->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "lm://row");
  EXPECT_EQ(events.back().payload["index"], 3);
  EXPECT_EQ(events.back().payload["percent"], 1.0);
  EXPECT_FALSE(job_hooks(windowed).on_progress);

  JobContext ctx;
  ctx.job = "single";
  RunHooks with_row = job_hooks(ctx, 3);
  EXPECT_EQ(with_row.cancel, ctx.cancel);
  ctx.cancel->store(true);
  EXPECT_EQ(run_ffmpeg("true", {}, 0, with_row).error().kind, ErrorKind::Cancelled);

  set_job_log_hook(ctx);
  with_row.on_log("[ffmpeg] -hide_banner");
  const std::vector<std::string> logs = ctx.logs->snapshot();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0], "[info] [ffmpeg] -hide_banner");
}

}  // namespace
}  // namespace lm
