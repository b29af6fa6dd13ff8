// The detection with Debian's own ffmpeg, lspci and /sys on this machine (no GPU): NVENC and
// QSV are built in but cannot open a device, AMF is not built in, libx264 works.
#include <gtest/gtest.h>

#include <algorithm>

#include "hw/detect_options.h"
#include "media/tools.h"

namespace lm {
namespace {

using Lines = std::vector<std::string>;

TEST(HwRealFfmpeg, EndsWithLibx264AfterNvencAndQsvFail) {
  const std::optional<std::string> ffmpeg = find_tool("ffmpeg");
  ASSERT_TRUE(ffmpeg.has_value()) << "Debian's ffmpeg is part of the set-up";
  ToolPaths tools;
  tools.ffmpeg = *ffmpeg;
  const HardwareReport report = detect_encoder(tools);

  EXPECT_EQ(report.encoder.name, "libx264");
  EXPECT_EQ(report.encoder.kind, "cpu");
  EXPECT_EQ(report.encoder.opts, (Lines{"-preset", "medium", "-crf", "23"}));
  EXPECT_EQ(report.logs.back(), "未找到可用硬件编码器，回退 CPU 软件编码 libx264（参数组 #1）");
  EXPECT_NE(std::find(report.logs.begin(), report.logs.end(),
                      "跳过 h264_amf：当前 ffmpeg 未包含该编码器"),
            report.logs.end());

  // Every group of NVENC and QSV failed, in the order the adapters give.
  Lines expected;
  for (const std::string& name : candidate_order(report.gpus)) {
    if (name == "h264_amf") continue;
    for (std::size_t k = 1; k <= option_groups(name).size(); ++k)
      expected.push_back(name + " (" + group_label(k) + ")");
  }
  EXPECT_EQ(report.candidates, expected);
  // Each failure quotes ffmpeg's own error text.
  const auto failures =
      std::count_if(report.logs.begin(), report.logs.end(), [](const std::string& line) {
        return line.starts_with("✗ ") && !line.ends_with("）：") &&
               line.find("试编码超时") == std::string::npos;
      });
  EXPECT_EQ(static_cast<std::size_t>(failures), expected.size());
}

}  // namespace
}  // namespace lm
