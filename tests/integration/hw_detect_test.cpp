// Encoder detection against a fake ffmpeg and a fake lspci: no GPU exists on this machine, so
// which hardware encoders exist and which option groups work is chosen by each test.
#include <gtest/gtest.h>

#include <algorithm>

#include "hw/detect_options.h"
#include "media/runner.h"
#include "support/hw_support.h"

namespace lm {
namespace {

using testing::FakeFfmpegEnv;
using testing::FakeFfmpegSetup;
using testing::FakeLspciEnv;
using Lines = std::vector<std::string>;

// The three hardware encoders and the software fallback, which the detection log counts as 4
// built-in candidates.
const std::string kAllEncoders = "h264_nvenc h264_amf h264_qsv libx264";
// Pass entries are matched as the encoder name followed by its options, separated by spaces. This
// one is the first libx264 group, so with it alone the detection ends in the software fallback.
const std::string kX264Group1 = "libx264 -preset medium -crf 23";

// The error text the fake's failing test encode produces, as the detection quotes it.
std::string fake_failure(const std::string& encoder) {
  // The expected text goes through the same stderr_summary as the real one, so the tests follow
  // its shortening rules; only the raw lines here must agree with what the fake prints.
  return stderr_summary("[" + encoder + " @ 0x0] fake: no such device for " + encoder +
                        "\nError initializing output stream 0:0 -- Error while opening encoder\n");
}

// Every option group of each encoder, in order, as candidates entries.
Lines all_groups_of(const Lines& encoders) {
  Lines out;
  for (const std::string& name : encoders) {
    // Labels count from 1 while the groups are indexed from 0. For h264_nvenc the first entries
    // are "h264_nvenc (默认参数)" and "h264_nvenc (参数组 #2)".
    for (std::size_t k = 1; k <= option_groups(name).size(); ++k)
      out.push_back(name + " (" + group_label(k) + ")");
  }
  return out;
}

// Compares whole lines; a line that merely contains the text does not count.
bool has_line(const Lines& logs, const std::string& line) {
  return std::find(logs.begin(), logs.end(), line) != logs.end();
}

// Runs the detection with the fake tools and with an empty temporary folder as the system folder,
// so that no real adapter is found when lspci fails. The fake ffmpeg and lspci settings are scoped
// objects: a test creates them before detect() and keeps them alive until it returns.
class HwDetect : public ::testing::Test {
 protected:
  HardwareReport detect() {
    return detect_encoder(testing::fake_tools(), testing::fake_detect_options(sys_.path()));
  }

  testing::TempDir sys_;
};

TEST_F(HwDetect, VendorMixDecidesCandidateOrder) {
  // Encoders of recognised vendors come first, then the others, both in the fixed order nvenc,
  // amf, qsv. For intel and amd that gives amf, qsv and then nvenc, whichever adapter lspci lists
  // first.
  const struct {
    Lines vendors;  // as listed by lspci
    Lines order;
  } cases[] = {
      {{"intel", "nvidia"}, {"h264_nvenc", "h264_qsv", "h264_amf"}},
      {{"amd"}, {"h264_amf", "h264_nvenc", "h264_qsv"}},
      {{"intel", "amd"}, {"h264_amf", "h264_qsv", "h264_nvenc"}},
      {{}, {"h264_nvenc", "h264_amf", "h264_qsv"}},
  };
  // With every hardware group failing, the candidates hold all groups that were tried and so
  // reveal the complete order.
  FakeFfmpegEnv ffmpeg({.encoders = kAllEncoders, .pass = {kX264Group1}});
  for (const auto& c : cases) {
    std::string output;
    for (const std::string& v : c.vendors) output += testing::lspci_line(v);
    FakeLspciEnv lspci(output);
    const HardwareReport report = detect();
    EXPECT_EQ(report.gpus.size(), c.vendors.size());
    // The size check above does not stop the test, so the loop is bounded by both sizes to keep a
    // mismatch from reading past an end.
    for (std::size_t i = 0; i < report.gpus.size() && i < c.vendors.size(); ++i) {
      EXPECT_EQ(report.gpus[i].vendor, c.vendors[i]);
    }
    EXPECT_EQ(report.candidates, all_groups_of(c.order)) << output;
    EXPECT_EQ(report.encoder.name, "libx264");
    EXPECT_EQ(report.encoder.opts, option_groups("libx264")[0]);
    // The hint must appear exactly when no vendor was recognised; the comparison checks its
    // absence in the other cases too.
    EXPECT_EQ(has_line(report.logs, "未能识别到显卡型号，将直接测试所有硬件编码器"),
              c.vendors.empty());
  }
}

TEST_F(HwDetect, FullLogOfAnIntelAndNvidiaMachine) {
  FakeFfmpegEnv ffmpeg({.encoders = kAllEncoders, .pass = {kX264Group1}});
  FakeLspciEnv lspci(testing::lspci_line("intel") + testing::lspci_line("nvidia"));
  const HardwareReport report = detect();

  Lines expected{"lspci 识别到 2 个显示适配器",
                 "显卡: Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630] [Intel]",
                 "显卡: NVIDIA Corporation GA106 [GeForce RTX 3060] [NVIDIA]",
                 "ffmpeg 内置候选编码器 4 个"};
  // Failures are logged in testing order: both recognised vendors first, then amf, one line for
  // each option group.
  for (const char* name : {"h264_nvenc", "h264_qsv", "h264_amf"}) {
    for (std::size_t k = 1; k <= option_groups(name).size(); ++k) {
      expected.push_back(std::string("✗ ") + name + " 试编码失败（" + group_label(k) + "）：" +
                         fake_failure(name));
    }
  }
  expected.push_back("未找到可用硬件编码器，回退 CPU 软件编码 libx264（参数组 #1）");
  // The whole log is compared, so an extra, missing or reordered line fails as well.
  EXPECT_EQ(report.logs, expected);
  EXPECT_EQ(report.ffmpeg, testing::fake_tools().ffmpeg);
  EXPECT_EQ(report.ffprobe, "/nonexistent/ffprobe");
  EXPECT_EQ(report.encoder.kind, "cpu");
  EXPECT_EQ(report.encoder.label, "CPU 软件编码 (libx264)");
}

TEST_F(HwDetect, MissingEncoderIsSkippedWithoutCandidates) {
  FakeFfmpegEnv ffmpeg({.encoders = "h264_nvenc h264_qsv libx264", .pass = {kX264Group1}});
  // The second argument makes the fake lspci fail. No vendor is known then, and the order is
  // nvenc, amf, qsv, from which the missing amf drops out.
  FakeLspciEnv lspci("", 1);
  const HardwareReport report = detect();
  EXPECT_TRUE(has_line(report.logs, "跳过 h264_amf：当前 ffmpeg 未包含该编码器"));
  EXPECT_TRUE(has_line(report.logs, "ffmpeg 内置候选编码器 3 个"));
  EXPECT_EQ(report.candidates, all_groups_of({"h264_nvenc", "h264_qsv"}));
}

TEST_F(HwDetect, NvencPassingItsThirdGroupStopsTesting) {
  testing::TempDir logs;
  const std::string arglog = logs.file("args");
  FakeFfmpegEnv ffmpeg({.encoders = kAllEncoders,
                        .pass = {"h264_nvenc -preset medium -cq 23", kX264Group1},
                        .arglog = arglog});
  FakeLspciEnv lspci(testing::lspci_line("nvidia"));
  const HardwareReport report = detect();

  // Candidates are the groups that failed before the choice was made. The third group passed, so
  // it appears as the chosen encoder and not in this list.
  EXPECT_EQ(report.candidates, (Lines{"h264_nvenc (默认参数)", "h264_nvenc (参数组 #2)"}));
  EXPECT_EQ(report.encoder.name, "h264_nvenc");
  EXPECT_EQ(report.encoder.opts, (Lines{"-preset", "medium", "-cq", "23"}));
  EXPECT_EQ(report.encoder.kind, "gpu");
  EXPECT_EQ(report.encoder.vendor, "nvidia");
  EXPECT_EQ(report.encoder.label, "NVIDIA NVENC 硬件加速");
  EXPECT_EQ(report.logs.back(), "✓ h264_nvenc 试编码成功（参数组 #3），启用 NVIDIA NVENC 硬件加速");
  EXPECT_FALSE(
      has_line(report.logs, "未找到可用硬件编码器，回退 CPU 软件编码 libx264（参数组 #1）"));

  // One listing, then exactly three test encodes with the full argument lists; nothing after.
  const auto calls = testing::read_arglog(arglog);
  // One listing and three tries make 4 calls. The libx264 group would pass too, so a fifth call
  // would mean that testing went on after a success.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[0], (Lines{"-hide_banner", "-encoders"}));
  const auto groups = option_groups("h264_nvenc");
  for (std::size_t k = 0; k < 3; ++k)
    EXPECT_EQ(calls[k + 1], test_encode_args("h264_nvenc", groups[k]));
}

TEST_F(HwDetect, SoftwareFallbackTakesFirstWorkingGroupSilently) {
  // No hardware encoder is listed, so all three are skipped, and the second software group is the
  // first that works.
  FakeFfmpegEnv ffmpeg({.encoders = "libx264", .pass = {"libx264 -preset fast -crf 23"}});
  FakeLspciEnv lspci("", 1);
  const HardwareReport report = detect();
  EXPECT_EQ(report.encoder.opts, (Lines{"-preset", "fast", "-crf", "23"}));
  EXPECT_EQ(report.logs.back(), "未找到可用硬件编码器，回退 CPU 软件编码 libx264（参数组 #2）");
  EXPECT_TRUE(report.candidates.empty());  // libx264 failures are neither listed nor logged
  for (const std::string& line : report.logs)
    EXPECT_EQ(line.find("✗ libx264"), std::string::npos) << line;
}

TEST_F(HwDetect, EveryGroupFailingEndsWithBareLibx264) {
  // Without a pass list every test encode fails, the software ones included.
  FakeFfmpegEnv ffmpeg({.encoders = kAllEncoders});
  FakeLspciEnv lspci("", 1);
  const HardwareReport report = detect();
  EXPECT_EQ(report.encoder.name, "libx264");
  // Total failure is not an error: the report still names libx264, but with no options, since no
  // group was shown to work.
  EXPECT_TRUE(report.encoder.opts.empty());
  // These are the groups of the three hardware encoders together; libx264's failed groups are not
  // among them.
  EXPECT_EQ(report.candidates.size(), 10u);
  // With no vendor known h264_qsv is tested last, so its third group ends the log. The usual
  // fallback line is absent because no software group worked either.
  EXPECT_TRUE(report.logs.back().starts_with("✗ h264_qsv 试编码失败（参数组 #3）："));
}

TEST_F(HwDetect, MissingFfmpegSkipsEverything) {
  ToolPaths tools = testing::fake_tools();
  tools.ffmpeg = sys_.file("no-such-ffmpeg");
  FakeLspciEnv lspci("", 1);
  const HardwareReport report = detect_encoder(tools, testing::fake_detect_options(sys_.path()));
  // An ffmpeg that cannot be started counts as one listing 0 encoders: each hardware encoder is
  // skipped without a test encode, and no start error reaches the log.
  EXPECT_EQ(report.logs,
            (Lines{"lspci 查询显卡失败，尝试 /sys/class/drm",
                   "未能识别到显卡型号，将直接测试所有硬件编码器", "ffmpeg 内置候选编码器 0 个",
                   "跳过 h264_nvenc：当前 ffmpeg 未包含该编码器",
                   "跳过 h264_amf：当前 ffmpeg 未包含该编码器",
                   "跳过 h264_qsv：当前 ffmpeg 未包含该编码器"}));
  EXPECT_EQ(report.encoder.name, "libx264");
  EXPECT_TRUE(report.encoder.opts.empty());
  EXPECT_TRUE(report.candidates.empty());
}

TEST_F(HwDetect, EncodersListedOnStandardErrorCount) {
  FakeFfmpegEnv ffmpeg({.encoders = "h264_nvenc",
                        .encoders_stderr = "h264_qsv h264_nvenc libx264",
                        .pass = {"h264_qsv -global_quality 23"}});
  FakeLspciEnv lspci("", 1);
  const HardwareReport report = detect();
  // The names from both output streams are merged: h264_nvenc is on both but counts once, which
  // gives 3 with h264_qsv and libx264.
  EXPECT_TRUE(has_line(report.logs, "ffmpeg 内置候选编码器 3 个"));
  // h264_nvenc is tested first here but passes with no group, so the choice falls on an encoder
  // listed only on standard error.
  EXPECT_EQ(report.encoder.name, "h264_qsv");
  EXPECT_EQ(report.encoder.opts, (Lines{"-global_quality", "23"}));
}

TEST_F(HwDetect, HangingTestEncodeTimesOutAndIsKilled) {
  const std::string marker = "29.7531";  // a sleep length no other process uses
  FakeFfmpegEnv ffmpeg({.encoders = kAllEncoders,
                        .pass = {"h264_nvenc -preset medium -rc vbr -cq 23 -b:v 0"},
                        .hang = {"h264_nvenc -preset p4 -tune hq -rc vbr -cq 23 -b:v 0"},
                        .hang_seconds = marker});
  // An NVIDIA adapter puts h264_nvenc first, so the hanging group is the very first test encode.
  FakeLspciEnv lspci(testing::lspci_line("nvidia"));
  DetectOptions options = testing::fake_detect_options(sys_.path());
  // Far below the fake's sleep of almost 30 seconds, so the time limit must be what ends the test
  // encode.
  options.test_limit = std::chrono::milliseconds(400);
  const HardwareReport report = detect_encoder(testing::fake_tools(), options);
  EXPECT_TRUE(has_line(report.logs, "✗ h264_nvenc 试编码失败（默认参数）：试编码超时"));
  EXPECT_EQ(report.candidates, (Lines{"h264_nvenc (默认参数)"}));
  // A timeout counts as an ordinary failure of one group: the next group is tried and chosen.
  EXPECT_EQ(report.encoder.opts, option_groups("h264_nvenc")[1]);
  // Reporting the timeout is not enough; the sleep behind the hanging encode must be gone as well,
  // or it would outlive the detection.
  EXPECT_EQ(testing::wait_for_processes_with("sleep " + marker, 0), 0);
}

TEST(HwTestEncode, Outcomes) {
  testing::TempDir dir;
  // The entries are bare encoder names because test_encode is called with no options below. Each
  // encoder gets its own outcome, and libx264, being in no list, fails with the usual error text.
  FakeFfmpegEnv ffmpeg({.pass = {"h264_nvenc"},
                        .hang = {"h264_amf"},
                        .quiet = {"h264_qsv"},
                        .crash = {"h264_vaapi"}});
  const std::string fake = testing::fake_tools().ffmpeg;
  const auto limit = std::chrono::milliseconds(400);
  EXPECT_TRUE(test_encode(fake, "h264_nvenc", {}, limit).has_value());
  EXPECT_EQ(test_encode(fake, "h264_amf", {}, limit).error().text, "试编码超时");
  // This failure leaves no error text to quote, so the exit code is reported instead.
  EXPECT_EQ(test_encode(fake, "h264_qsv", {}, limit).error().text, "退出码 3");
  // A child ended by a signal has no exit code to quote.
  EXPECT_EQ(test_encode(fake, "h264_vaapi", {}, limit).error().text, "ffmpeg 异常终止");
  EXPECT_EQ(test_encode(fake, "libx264", {}, limit).error().text, fake_failure("libx264"));
  const Status missing = test_encode(dir.file("absent"), "libx264", {}, limit);
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().text.starts_with("无法启动 ffmpeg: ")) << missing.error().text;
  // Something must follow the prefix, namely the reason for the failed start; its wording is left
  // open.
  EXPECT_GT(missing.error().text.size(), std::string("无法启动 ffmpeg: ").size());
}

}  // namespace
}  // namespace lm
