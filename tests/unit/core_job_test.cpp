/*
 * Checks where the emit functions send their output and what they write. With a sink in the
 * context they send named events with JSON payloads; without one, log and row lines are gathered
 * in lists that copies of the context share. The last tests cover the log hook, which remembers a
 * context between calls, and the cancel flag, also shared by copies. Emission happens on the
 * calling thread, so results are checked straight away.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/job.h"
#include "support/core_support.h"

namespace lm {
namespace {

using testing::RecordingSink;

std::vector<std::string> dumped(const RecordingSink& sink) {
  std::vector<std::string> out;
  for (const auto& e : sink.events()) out.push_back(e.name + " " + dump_compact(e.payload));
  return out;
}

TEST(CoreJob, RowLineClampsAndRoundsHalfAwayFromZero) {
  struct Case {
    double fraction;
    std::string percent;
  } cases[] = {
      {0.5, "50%"},   {1.7, "100%"}, {-0.2, "0%"},  {0.125, "13%"}, {0.625, "63%"},
      {0.994, "99%"}, {1.0, "100%"}, {0.0, "0%"},   {std::nan(""), "0%"},
      {-INFINITY, "0%"}, {INFINITY, "100%"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(row_line(3, "a.jpg", "完成", "ok", c.fraction), "3|a.jpg|完成|ok|" + c.percent)
        << c.fraction;
  // The largest 64-bit index must print unsigned and in full. Empty fields keep their separators,
  // so a line still splits into five parts.
  EXPECT_EQ(row_line(18446744073709551615ull, "", "失败", "", 0.0), "18446744073709551615||失败||0%");
}

TEST(CoreJob, WithoutWindowLinesAreCollected) {
  JobContext ctx;
  ctx.job = "single";
  emit_log(ctx, "warn", "x");
  emit_row(ctx, 3, "a.jpg", kRowDone, "ok", 0.5);
  emit_progress(ctx, 3, 0.7);  // moves a bar only; no line
  emit_row(ctx, 4, "b.jpg", kRowFailed, "坏图", 1.7);
  emit_done(ctx, 1, 1, 0, false, "任务完成：成功 1，失败 1，跳过 0");

  EXPECT_EQ(ctx.logs->snapshot(),
            (std::vector<std::string>{"[warn] x", "[done] 任务完成：成功 1，失败 1，跳过 0"}));
  // The progress call left no trace, and the fraction 1.7 was held to 100%.
  EXPECT_EQ(ctx.rows->snapshot(),
            (std::vector<std::string>{"3|a.jpg|完成|ok|50%", "4|b.jpg|失败|坏图|100%"}));

  // Copies share both lists, as the job thread and the clip workers rely on.
  JobContext copy = ctx;
  emit_log(copy, "ok", "y");
  EXPECT_EQ(ctx.logs->snapshot().back(), "[ok] y");
}

TEST(CoreJob, WindowEventsCarryMembersInOrder) {
  auto sink = std::make_shared<RecordingSink>();
  JobContext ctx;
  ctx.events = sink;
  ctx.job = "multi";
  emit_log(ctx, "info", "开始");
  emit_detail(ctx, "info", "输出尺寸 160x120");
  // The two rows go past either end of the range: 1.7 is sent as 1.0 and -0.2 as 0.0.
  emit_row(ctx, 2, "b.jpg", kRowMaking, "", 1.7);
  emit_row(ctx, 2, "b.jpg", kRowMaking, "", -0.2);
  emit_progress(ctx, 5, 0.25);
  emit_done(ctx, 2, 0, 1, true, "已停止：成功 2，失败 0，跳过 1");

  // A window gets the fraction itself, not a rounded percentage. Progress travels as a row event
  // with empty name, status and state, so a receiver must not take those empty texts as new values
  // for the row. The done level is warn because the job was cancelled.
  EXPECT_EQ(dumped(*sink),
            (std::vector<std::string>{
                R"(lm://log {"level":"info","text":"开始","technical":false})",
                R"(lm://log {"level":"info","text":"输出尺寸 160x120","technical":true})",
                R"(lm://row {"job":"multi","index":2,"name":"b.jpg","status":"制作中","detail":"","percent":1.0,"state":"running"})",
                R"(lm://row {"job":"multi","index":2,"name":"b.jpg","status":"制作中","detail":"","percent":0.0,"state":"running"})",
                R"(lm://row {"job":"multi","index":5,"name":"","status":"","detail":"","percent":0.25,"state":""})",
                R"(lm://done {"job":"multi","produced":2,"failed":0,"skipped":1,"cancelled":true,"message":"已停止：成功 2，失败 0，跳过 1","level":"warn"})",
            }));
  // With a window nothing is collected.
  EXPECT_TRUE(ctx.logs->snapshot().empty());
  EXPECT_TRUE(ctx.rows->snapshot().empty());
}

// Whether a line is technical is said where it is emitted; its wording decides nothing.
TEST(CoreJob, TheEmitterSaysWhetherALineIsTechnical) {
  // A path, a plain sentence and a tool's exit code: wording that could tempt a text-based rule
  // into different answers.
  const std::string texts[] = {"成品：/home/u/out/a.mp4", "本轮没有产出新的视频，停止继续制作", "ffmpeg 退出码 1"};
  for (const std::string& text : texts) {
    auto sink = std::make_shared<RecordingSink>();
    JobContext ctx;
    ctx.events = sink;
    emit_log(ctx, "warn", text);
    emit_detail(ctx, "warn", text);
    // The same pair of calls is repeated on a bare sink, since both overloads must set the flag
    // alike.
    RecordingSink direct;
    emit_log(&direct, "warn", text);
    emit_detail(&direct, "warn", text);
    for (const auto& events : {sink->events(), direct.events()}) {
      ASSERT_EQ(events.size(), 2u);
      EXPECT_EQ(events[0].payload["technical"], false) << text;
      EXPECT_EQ(events[1].payload["technical"], true) << text;
    }
  }
  // Without a sink both kinds are collected alike, for the terminal and the self-test.
  JobContext ctx;
  emit_log(ctx, "info", "a");
  emit_detail(ctx, "info", "b");
  EXPECT_EQ(ctx.logs->snapshot(), (std::vector<std::string>{"[info] a", "[info] b"}));
}

TEST(CoreJob, WindowOnlyEmittersTolerateNoWindow) {
  // A null sink is allowed and drops the text, so callers need no check of their own.
  emit_log(nullptr, "info", "dropped");
  emit_text(nullptr, "lm://ffmpeg", "dropped");

  RecordingSink sink;
  emit_log(&sink, "warn", "检测");
  // The payload is a bare JSON string, not an object with members.
  emit_text(&sink, "lm://update", "下载中 10%");
  EXPECT_EQ(dumped(sink), (std::vector<std::string>{R"(lm://log {"level":"warn","text":"检测","technical":false})",
                                                    R"(lm://update "下载中 10%")"}));
}

TEST(CoreJob, LogHookFollowsTheMostRecentJob) {
  JobContext first;
  JobContext second;
  // The hook takes no context, so the one set last decides where its lines go. Each context ends
  // up with just the line sent while it was current.
  set_job_log_hook(first);
  job_log_hook("ffmpeg -i a");
  set_job_log_hook(second);
  job_log_hook("ffmpeg -i b");

  EXPECT_EQ(first.logs->snapshot(), (std::vector<std::string>{"[info] ffmpeg -i a"}));
  EXPECT_EQ(second.logs->snapshot(), (std::vector<std::string>{"[info] ffmpeg -i b"}));
}

TEST(CoreJob, HookLinesAreTechnicalWhateverTheySay) {
  auto sink = std::make_shared<RecordingSink>();
  JobContext ctx;
  ctx.events = sink;
  set_job_log_hook(ctx);
  job_log_hook("一切正常");
  // Points the hook at a throwaway context without a window, so hook lines from later tests do not
  // reach this sink.
  set_job_log_hook(JobContext{});
  EXPECT_EQ(dumped(*sink),
            (std::vector<std::string>{R"(lm://log {"level":"info","text":"一切正常","technical":true})"}));
}

TEST(CoreJob, CancelFlagsAreSharedByCopiesAndFreshPerJob) {
  JobContext ctx;
  JobContext copy = ctx;
  EXPECT_FALSE(copy.cancelled());
  // Set through one context and seen through the other, which is how a stop reaches a job that
  // runs on a copy.
  ctx.cancel->store(true);
  EXPECT_TRUE(copy.cancelled());
  EXPECT_FALSE(JobContext{}.cancelled());
}

}  // namespace
}  // namespace lm
