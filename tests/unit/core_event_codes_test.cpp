#include <gtest/gtest.h>

#include <string>

#include "core/event_codes.h"

namespace lm {
namespace {

TEST(CoreEventCodes, RowStates) {
  const std::pair<std::string, std::string> cases[] = {
      {"制作中", "running"}, {"转码中", "running"}, {"混音中", "running"}, {"完成", "done"},
      {"失败", "failed"},    {"跳过", "skipped"},   {"", ""},            {"准备", "idle"},
  };
  for (const auto& [status, state] : cases) EXPECT_EQ(row_state(status), state) << status;
}

TEST(CoreEventCodes, TechnicalTexts) {
  const std::pair<std::string, bool> cases[] = {
      {"", true},
      {"   ", true},
      {"任务已启动", false},
      {"成品：/home/u/out/a.mp4", true},
      {"素材目录：/home/u/pics", true},
      {"Saved to C:\\out", true},
      {"running FFmpeg now", true},
      {"ffmpegx is a word", false},
      {"encoder h264_nvenc ready", true},
      {"libx264 fallback", false},  // a letter before x264: not the codec name, as on the page
      {"输出尺寸 1920x1080", true},
      {"第 2 轮制作（目标 5 个，已完成 3）", true},
      {"[ffmpeg] -i a", true},
      {"frame=  10 fps=5", true},
      {"a.JPG 坏了", true},
      {"30 fps", true},
      {"图片已全部用尽（已移入「已用图片」），停止继续制作", false},
      {"本轮没有产出新的视频，停止继续制作", false},
      {"比例 1/2/3", false},
  };
  for (const auto& [text, technical] : cases) EXPECT_EQ(is_technical_text(text), technical) << text;
}

TEST(CoreEventCodes, DoneLevels) {
  struct Case {
    std::uint64_t produced, failed, skipped;
    bool cancelled;
    std::string level;
  } cases[] = {
      {3, 0, 0, false, "ok"},   {3, 0, 2, false, "ok"},    {3, 1, 0, false, "warn"},
      {0, 5, 0, false, "error"}, {0, 0, 0, false, "error"}, {0, 0, 3, false, "warn"},
      {2, 0, 1, true, "warn"},  {0, 0, 0, true, "warn"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(done_level(c.produced, c.failed, c.skipped, c.cancelled), c.level)
        << c.produced << "/" << c.failed << "/" << c.skipped << " " << c.cancelled;
  }
}

}  // namespace
}  // namespace lm
