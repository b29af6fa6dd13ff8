/*
 * Feeds hand-built events to a TerminalSink over a string stream and compares the exact text it
 * writes, first in plain mode and then in terminal mode. Row and progress events share one channel
 * and are matched by index, so the order of the emits decides the expected text. A done event is
 * both printed and kept by the sink as a summary, and a table then maps such summaries to exit
 * statuses.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "app/terminal_sink.h"
#include "core/event_codes.h"

namespace lm {
namespace {

// A row event as the emitter sends it: the status text with its state code.
OJson row(std::uint64_t index, const char* name, const RowStatus& status, const char* detail,
          double percent) {
  OJson p = OJson::object();
  p["job"] = "single";
  p["index"] = index;
  p["name"] = name;
  p["status"] = status.text;
  p["detail"] = detail;
  p["percent"] = percent;
  p["state"] = row_state_code(status.state);
  return p;
}

// A progress event: no name, status or state.
OJson progress(std::uint64_t index, double percent) {
  return OJson{{"job", "single"}, {"index", index}, {"name", ""},   {"status", ""},
               {"detail", ""},    {"percent", percent}, {"state", ""}};
}

OJson done(std::uint64_t produced, std::uint64_t failed, bool cancelled, const char* message) {
  OJson p = OJson::object();
  p["job"] = "single";
  p["produced"] = produced;
  p["failed"] = failed;
  p["skipped"] = 0;
  p["cancelled"] = cancelled;
  p["message"] = message;
  return p;
}

TEST(JobsRunner, PlainOutputHasOneLinePerLogStatusAndSummary) {
  std::ostringstream out;
  TerminalSink sink(out, /*terminal=*/false);
  sink.emit("lm://log", OJson{{"level", "info"}, {"text", "识别到图片 2 张"}});
  sink.emit("lm://row", row(0, "a.jpg", kRowMaking, "准备 3 个片段", 0));
  sink.emit("lm://row", progress(0, 0.5));  // progress only: no line
  sink.emit("lm://row", row(0, "a.jpg", kRowDone, "a.mp4", 1.0));
  sink.emit("lm://done", done(1, 0, false, "任务完成：成功 1，失败 0，跳过 0"));
  EXPECT_EQ(out.str(),
            "[info] 识别到图片 2 张\n"
            "0|a.jpg|制作中|准备 3 个片段|0%\n"
            "0|a.jpg|完成|a.mp4|100%\n"
            "任务完成：成功 1，失败 0，跳过 0\n");
  ASSERT_TRUE(sink.done());
  EXPECT_EQ(sink.done()->produced, 1u);
  EXPECT_EQ(sink.done()->message, "任务完成：成功 1，失败 0，跳过 0");
}

TEST(JobsRunner, TerminalOutputRedrawsTheActiveRowsInPlace) {
  std::ostringstream out;
  TerminalSink sink(out, /*terminal=*/true);
  sink.emit("lm://row", row(1, "b.mp3", kRowMaking, "准备 2 个片段", 0));
  // The event carries only index and percent, so the name, status and detail redrawn here must
  // come from the earlier row event with index 1; 0.25 shows as 25%.
  sink.emit("lm://row", progress(1, 0.25));
  sink.emit("lm://log", OJson{{"level", "ok"}, {"text", "成品：/o/b.mp4"}});
  sink.emit("lm://row", row(1, "b.mp3", kRowDone, "b.mp4", 1.0));
  // Moves the cursor up one line and erases that line. One pair is enough because a single row is
  // active.
  const std::string up = "\x1b[1A\x1b[2K";
  EXPECT_EQ(out.str(),
            "1|b.mp3|制作中|准备 2 个片段|0%\n" +
            up + "1|b.mp3|制作中|准备 2 个片段|25%\n" +
            up + "[ok] 成品：/o/b.mp4\n1|b.mp3|制作中|准备 2 个片段|25%\n" +
            up + "1|b.mp3|完成|b.mp4|100%\n");
  EXPECT_FALSE(sink.done());
}

TEST(JobsRunner, ExitStatusTable) {
  // Cancellation outranks failures: 2 produced and 1 failed gives 130, not 1. A run that is not
  // cancelled and has all three counts at zero gives 2.
  const struct {
    DoneSummary done;
    int status;
  } cases[] = {
      {{3, 0, 1, false, "任务完成：成功 3，失败 0，跳过 1"}, 0},
      {{3, 2, 0, false, "任务完成：成功 3，失败 2，跳过 0"}, 1},
      {{0, 0, 0, false, "任务失败：未知制作方案: x"}, 2},
      {{0, 0, 0, true, "任务已停止"}, 130},
      {{2, 1, 0, true, "已停止：成功 2，失败 1，跳过 0"}, 130},
  };
  for (const auto& c : cases) EXPECT_EQ(exit_status(c.done), c.status) << c.done.message;
}

}  // namespace
}  // namespace lm
