// The detection cache and the two command bodies, with the fake ffmpeg forced through
// LUMERRA_FFMPEG (no GPU exists here).
#include <gtest/gtest.h>

#include <algorithm>
#include <latch>
#include <thread>

#include "hw/detect_options.h"
#include "jobs/start.h"
#include "support/core_support.h"
#include "support/hw_support.h"

namespace lm {
namespace {

using testing::FakeFfmpegEnv;
using testing::FakeLspciEnv;

class HwCache : public ::testing::Test {
 protected:
  testing::TempDir dir_;
  const std::string arglog_ = dir_.file("args");
  testing::ScopedEnv forced_ffmpeg_{"LUMERRA_FFMPEG", testing::fake_tools().ffmpeg};
  testing::ScopedEnv appdata_{"APPDATA", dir_.path()};
  FakeLspciEnv lspci_{testing::lspci_line("intel")};
  DetectOptions options_ = testing::fake_detect_options(dir_.file("sys"));
};

TEST_F(HwCache, FirstJobStartDetectsAndLaterOnesReuse) {
  FakeFfmpegEnv ffmpeg(
      {.encoders = "h264_qsv libx264", .pass = {"h264_qsv -global_quality 23"}, .arglog = arglog_});
  HardwareCache state;
  EXPECT_TRUE(current_hardware(state).is_null());

  const EncoderChoice first = encoder_for_job(state, options_);
  EXPECT_EQ(first.name, "h264_qsv");
  EXPECT_EQ(first.opts, (std::vector<std::string>{"-global_quality", "23"}));
  const std::size_t calls = testing::read_arglog(arglog_).size();
  EXPECT_EQ(calls, 3u);  // listing, two qsv groups

  const OJson cached = current_hardware(state);
  ASSERT_TRUE(cached.is_object());
  EXPECT_EQ(cached["encoder"], to_json(first));
  EXPECT_EQ(cached["ffmpeg"], testing::fake_tools().ffmpeg);
  EXPECT_EQ(cached["candidates"], OJson::array({"h264_qsv (默认参数)"}));

  const EncoderChoice again = encoder_for_job(state, options_);
  EXPECT_EQ(to_json(again), to_json(first));
  EXPECT_EQ(testing::read_arglog(arglog_).size(), calls);  // no second detection
}

TEST_F(HwCache, DetectHardwareSendsLocateLinesFirstAndReportLinesAfterwards) {
  FakeFfmpegEnv ffmpeg(
      {.encoders = "libx264", .pass = {"libx264 -preset medium -crf 23"}, .arglog = arglog_});
  HardwareCache state;
  // For every event, how many ffmpeg calls the fake had received when it arrived.
  std::vector<std::size_t> calls_before;
  testing::RecordingSink sink([&](const std::string&, const OJson&) {
    calls_before.push_back(testing::read_arglog(arglog_).size());
  });
  const OJson answer = detect_hardware(state, &sink, options_);
  const std::vector<testing::RecordedEvent> events = sink.events();

  const ToolPaths located = locate_tools();
  std::vector<std::string> expected = located.logs;
  for (const auto& line : answer["logs"]) expected.push_back(line.get<std::string>());
  const std::size_t total_calls = testing::read_arglog(arglog_).size();

  ASSERT_EQ(events.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(events[i].name, "lm://log");
    EXPECT_EQ(events[i].payload["level"], "info");
    EXPECT_EQ(events[i].payload["text"], expected[i]);
    // The two locate lines go out before ffmpeg is asked anything, the rest after the detection.
    EXPECT_EQ(calls_before[i], i < 2 ? 0u : total_calls) << expected[i];
  }
  EXPECT_EQ(answer, current_hardware(state));
  EXPECT_EQ(answer["ffmpeg"], located.ffmpeg);
  std::vector<std::string> keys;
  for (const auto& item : answer.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"gpus", "encoder", "candidates", "logs", "ffmpeg",
                                            "ffprobe"}));
}

TEST_F(HwCache, NewDetectionReplacesTheCachedReport) {
  HardwareCache state;
  {
    FakeFfmpegEnv ffmpeg({.encoders = "h264_qsv libx264", .pass = {"h264_qsv -global_quality 23"}});
    EXPECT_EQ(encoder_for_job(state, options_).name, "h264_qsv");
  }
  FakeFfmpegEnv ffmpeg({.encoders = "libx264", .pass = {"libx264 -preset medium -crf 23"}});
  EXPECT_EQ(detect_hardware(state, nullptr, options_)["encoder"]["name"], "libx264");
  EXPECT_EQ(encoder_for_job(state, options_).name, "libx264");
  EXPECT_EQ(current_hardware(state)["encoder"]["name"], "libx264");
}

// Two start clicks at once with nothing detected yet: the one that claims the job slot
// detects on its job thread, the other is refused as busy without a detection of its own.
TEST_F(HwCache, TwoStartsAtOnceDetectOnce) {
  FakeFfmpegEnv ffmpeg(
      {.encoders = "h264_qsv libx264", .pass = {"h264_qsv -global_quality 23"}, .arglog = arglog_});
  testing::TempDir material;  // one track, so that a start is accepted; its encode is told apart below
  testing::write_file(material.file("a.mp3"), "x");
  const Json req{{"sourceDir", material.path()}, {"outputDir", material.file("out")}};
  const auto detection_calls = [&] {
    const auto calls = testing::read_arglog(arglog_);
    return std::count_if(calls.begin(), calls.end(), [](const std::vector<std::string>& args) {
      return std::find(args.begin(), args.end(), "libmp3lame") == args.end();
    });
  };
  HardwareCache hardware;
  AppState state;
  Backend backend;
  std::latch go(2);
  Result<OJson> answers[2] = {fail("not run"), fail("not run")};
  std::thread clicks[2];
  for (int i = 0; i < 2; ++i) {
    clicks[i] = std::thread([&, i] {
      go.arrive_and_wait();
      answers[i] = start_transcode(state, backend, hardware, nullptr, req);
    });
  }
  for (auto& click : clicks) click.join();
  ASSERT_TRUE(state.wait_idle(std::chrono::seconds(60)));
  EXPECT_NE(answers[0].has_value(), answers[1].has_value());
  for (const auto& answer : answers) {
    if (!answer) {
      EXPECT_EQ(answer.error().text, "当前还有任务在运行（transcode），请先停止");
    }
  }
  ASSERT_TRUE(hardware.hardware().has_value());
  const auto calls = detection_calls();

  // What one detection alone asks of ffmpeg.
  HardwareCache fresh;
  encoder_for_job(fresh);
  EXPECT_EQ(detection_calls(), 2 * calls);
}

}  // namespace
}  // namespace lm
