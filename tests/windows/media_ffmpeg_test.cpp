// The runner and the probes with real Windows builds of ffmpeg and ffprobe, named by
// LUMERRA_FFMPEG and LUMERRA_FFPROBE (scripts/windows-integration.sh fetches them): progress,
// a result the probes read back, and a cancel and a time limit that leave no ffmpeg running.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <chrono>
#include <thread>

#include "media/probe.h"
#include "media/runner.h"
#include "platform/platform.h"
#include "windows/win_support.h"

namespace lm {
namespace {

// Counts by program name across the whole system, so an ffmpeg started by something else is
// included; callers compare with an earlier count instead of with zero. A failed snapshot gives
// -1, which cannot be mistaken for "none running".
int running_ffmpegs() {
  const HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless dwSize is set beforehand.
  entry.dwSize = sizeof entry;
  int count = 0;
  for (BOOL more = ::Process32FirstW(snapshot, &entry); more;
       more = ::Process32NextW(snapshot, &entry))
    if (::lstrcmpiW(entry.szExeFile, L"ffmpeg.exe") == 0) ++count;
  ::CloseHandle(snapshot);
  return count;
}

// An input that never ends, encoded slowly enough to be stopped half-way.
std::vector<std::string> endless_encode(const std::string& output) {
  // Without a d= option the test source has no end, so this encode finishes only when the runner
  // stops it.
  return {"-y",   "-f",      "lavfi",   "-i",       "testsrc=s=640x360:r=25",
          "-c:v", "libx264", "-preset", "veryslow", output};
}

class WindowsFfmpeg : public ::testing::Test {
 protected:
  void SetUp() override {
    const auto ffmpeg = platform::env("LUMERRA_FFMPEG");
    const auto ffprobe = platform::env("LUMERRA_FFPROBE");
    // GTEST_SKIP returns from SetUp and keeps the test body from running, so the optionals are
    // read only when both are set.
    if (!ffmpeg || !ffprobe) GTEST_SKIP() << "LUMERRA_FFMPEG and LUMERRA_FFPROBE are not set";
    ffmpeg_ = *ffmpeg;
    ffprobe_ = *ffprobe;
  }
  std::string ffmpeg_, ffprobe_;
  wintest::TempFolder folder_;
};

TEST_F(WindowsFfmpeg, ProgressReachesTheEndAndTheProbesReadTheClip) {
  const std::string clip = folder_.file("片段 '一'.mp4");
  std::vector<double> progress;
  RunHooks hooks;
  // The hook holds a reference to the vector, which therefore has to outlive the run.
  hooks.on_progress = [&](double f) { progress.push_back(f); };
  const Status ran = run_ffmpeg(ffmpeg_,
                                {"-y", "-f", "lavfi", "-i", "testsrc=s=320x240:r=25:d=3", "-c:v",
                                 "libx264", "-pix_fmt", "yuv420p", clip},
                                3.0, hooks);
  ASSERT_TRUE(ran) << ran.error().text;
  ASSERT_FALSE(progress.empty());
  EXPECT_GE(progress.back(), 0.9);
  // Equal neighbours are allowed; only a step backwards fails.
  for (std::size_t i = 1; i < progress.size(); ++i) EXPECT_GE(progress[i], progress[i - 1]);

  const auto duration = probe_duration(ffprobe_, clip);
  ASSERT_TRUE(duration) << duration.error().text;
  EXPECT_NEAR(*duration, 3.0, 0.05);
  const auto frames = probe_video_frames(ffprobe_, clip);
  ASSERT_TRUE(frames) << frames.error().text;
  // 3 seconds at 25 frames a second make 75 frames.
  EXPECT_EQ(*frames, 75);
  const auto missing = probe_duration(ffprobe_, folder_.file("无此文件.mp4"));
  ASSERT_FALSE(missing);
  // The message gives the bare file name, without its folder.
  EXPECT_TRUE(missing.error().text.starts_with("无法读取时长: 无此文件.mp4")) << missing.error().text;
}

TEST_F(WindowsFfmpeg, CancelAndTimeLimitLeaveNoFfmpegRunning) {
  // The baseline for both later counts; -1 has to be ruled out here, or two failed snapshots would
  // compare as equal.
  const int before = running_ffmpegs();
  ASSERT_GE(before, 0);

  RunHooks hooks;
  hooks.cancel = make_cancel_flag();
  // The thread captures its own copy of the flag handle, and the jthread joins when the test
  // leaves, even through a failed ASSERT.
  std::jthread stopper([flag = hooks.cancel] {
    std::this_thread::sleep_for(std::chrono::seconds(2));
    flag->store(true);
  });
  const auto started = std::chrono::steady_clock::now();
  const Status cancelled = run_ffmpeg(ffmpeg_, endless_encode(folder_.file("停止.mp4")), 0, hooks);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, ErrorKind::Cancelled);
  // The flag is set after about 2 seconds, which leaves some 8 for ffmpeg to be stopped.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // Counted straight after the return, with no grace period: run_ffmpeg may come back only once
  // its process is gone.
  EXPECT_EQ(running_ffmpegs(), before);

  // The hooks are empty, so the two-second limit is the only thing that can stop this run, and the
  // error kind must tell it apart from a cancel.
  const Status timed_out =
      run_ffmpeg(ffmpeg_, endless_encode(folder_.file("超时.mp4")), 0, {}, std::chrono::seconds(2));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error().kind, ErrorKind::TimedOut);
  EXPECT_EQ(running_ffmpegs(), before);
}

TEST_F(WindowsFfmpeg, FailuresQuoteFfmpegsOwnLine) {
  const Status failed =
      run_ffmpeg(ffmpeg_, {"-y", "-i", folder_.file("无此图片.jpg"), folder_.file("x.mp4")}, 0, {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ErrorKind::ToolFailed);
  // Only the start of the text is compared, so the exit code and what follows it may vary.
  EXPECT_TRUE(failed.error().text.starts_with("ffmpeg 退出码 ")) << failed.error().text;
}

}  // namespace
}  // namespace lm
