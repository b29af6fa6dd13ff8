/*
 * Checks how a job's result becomes its closing events, and how AppState lets one job at a time
 * hold its slot. The first tests call run_job_thread directly, so the events are complete when it
 * returns. The later ones go through start_job, which runs the body on another thread; they call
 * wait_idle or destroy the AppState before reading the final events. A recording sink captures
 * what a window would receive, while promises and flags hold a body in place so that the running
 * state can be observed.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <system_error>

#include "core/app_state.h"
#include "support/core_support.h"

namespace lm {
namespace {

using namespace std::chrono_literals;
using testing::RecordingSink;

// Joins each event's name and compact payload into one text, so a comparison covers the order of
// events and the order of members inside them.
std::vector<std::string> dumped(const RecordingSink& sink) {
  std::vector<std::string> out;
  for (const auto& e : sink.events()) out.push_back(e.name + " " + dump_compact(e.payload));
  return out;
}

// With no window given, ctx.events stays null and the lines collect in ctx.logs instead.
JobContext context(const std::string& job, std::shared_ptr<EventSink> window = nullptr) {
  JobContext ctx;
  ctx.job = job;
  ctx.events = std::move(window);
  return ctx;
}

// A body that waits until the test lets it go, so the slot stays claimed meanwhile.
struct Gate {
  // Must be declared before opened, whose initialiser takes the future from it. A promise can be
  // set once, so a gate opens once and stays open.
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
  // The lambda holds its own copy of the shared future, so several bodies can wait on one gate and
  // none keeps a pointer to the Gate.
  JobBody body(Result<JobStats> outcome = JobStats{}) {
    return [f = opened, outcome](const JobContext&) {
      f.wait();
      return outcome;
    };
  }
};

// Covers the ways a body can end: counts, a stop, an error and a throw. An error or a throw sends
// an error log line before the summary, and its summary carries zero counts. JobStats is filled in
// the order produced, failed, skipped, cancelled, so {3, 1, 2, false} reads 3 made, 1 failed, 2
// skipped, which is level warn.
TEST(CoreAppState, SummaryFollowsHowTheBodyEnded) {
  const std::string done_head = R"(lm://done {"job":"single",)";
  struct Case {
    std::string label;
    JobBody body;
    std::vector<std::string> events;
  } cases[] = {
      {"counts",
       [](const JobContext&) -> Result<JobStats> { return JobStats{3, 1, 2, false}; },
       {done_head + R"("produced":3,"failed":1,"skipped":2,"cancelled":false,"message":"任务完成：成功 3，失败 1，跳过 2","level":"warn"})"}},
      {"stopped with counts",
       [](const JobContext&) -> Result<JobStats> { return JobStats{2, 0, 1, true}; },
       {done_head + R"("produced":2,"failed":0,"skipped":1,"cancelled":true,"message":"已停止：成功 2，失败 0，跳过 1","level":"warn"})"}},
      {"stopped by a Cancelled error",
       [](const JobContext&) -> Result<JobStats> { return cancelled(); },
       {done_head + R"("produced":0,"failed":0,"skipped":0,"cancelled":true,"message":"已停止：成功 0，失败 0，跳过 0","level":"warn"})"}},
      {"error text",
       [](const JobContext&) -> Result<JobStats> { return fail("没有找到图片"); },
       {R"(lm://log {"level":"error","text":"没有找到图片","technical":false})",
        done_head + R"("produced":0,"failed":0,"skipped":0,"cancelled":false,"message":"任务失败：没有找到图片","level":"error"})"}},
      {"exception with message",
       [](const JobContext&) -> Result<JobStats> { throw std::runtime_error("vector::at"); },
       {R"(lm://log {"level":"error","text":"程序内部错误（任务异常终止）：vector::at","technical":false})",
        done_head + R"("produced":0,"failed":0,"skipped":0,"cancelled":false,"message":"任务失败：程序内部错误（任务异常终止）：vector::at","level":"error"})"}},
      {"exception without message",
       [](const JobContext&) -> Result<JobStats> { throw std::runtime_error(""); },
       {R"(lm://log {"level":"error","text":"程序内部错误（任务异常终止）：未知原因","technical":false})",
        done_head + R"("produced":0,"failed":0,"skipped":0,"cancelled":false,"message":"任务失败：程序内部错误（任务异常终止）：未知原因","level":"error"})"}},
      {"not an exception",
       [](const JobContext&) -> Result<JobStats> { throw 42; },
       {R"(lm://log {"level":"error","text":"程序内部错误（任务异常终止）：未知原因","technical":false})",
        done_head + R"("produced":0,"failed":0,"skipped":0,"cancelled":false,"message":"任务失败：程序内部错误（任务异常终止）：未知原因","level":"error"})"}},
  };
  for (const auto& c : cases) {
    auto sink = std::make_shared<RecordingSink>();
    // Runs on the test's own thread, so an exception that escaped run_job_thread would fail the
    // test here.
    run_job_thread(context("single", sink), c.body);
    EXPECT_EQ(dumped(*sink), c.events) << c.label;
  }
}

// A stop is reported one way: a body stopped before it had counts and one that returns its
// (empty) counts marked as stopped end with the same summary.
TEST(CoreAppState, AStopEndsTheSameWayHoweverTheBodyReportsIt) {
  auto by_error = std::make_shared<RecordingSink>();
  run_job_thread(context("transcode", by_error), [](const JobContext&) -> Result<JobStats> { return cancelled(); });
  auto by_counts = std::make_shared<RecordingSink>();
  run_job_thread(context("transcode", by_counts),
                 [](const JobContext&) -> Result<JobStats> { return JobStats{.cancelled = true}; });
  EXPECT_EQ(dumped(*by_error), dumped(*by_counts));
  // Equal event lists could also both be empty; this makes sure there was a summary to compare.
  ASSERT_EQ(by_error->payloads("lm://done").size(), 1u);
  EXPECT_EQ(by_error->payloads("lm://done")[0]["cancelled"], true);
}

TEST(CoreAppState, WithoutWindowTheSummaryIsADoneLine) {
  const JobContext ctx = context("scenario-a");
  run_job_thread(ctx, [](const JobContext&) -> Result<JobStats> { return fail("坏了"); });
  // The error's own line comes before the done line. ctx can be read here because copies of a
  // context share its log list.
  EXPECT_EQ(ctx.logs->snapshot(), (std::vector<std::string>{"[error] 坏了", "[done] 任务失败：坏了"}));
}

TEST(CoreAppState, SecondStartIsRefusedWithTheFirstJobsName) {
  AppState app;
  // Declared after app so that it is destroyed first. If an ASSERT leaves early, the dying promise
  // wakes the waiting body, and the destructor of app can then finish waiting for the thread.
  Gate gate;
  auto started = app.start_job(context("single"), gate.body());
  ASSERT_TRUE(started) << started.error().text;
  EXPECT_EQ(dump_compact(*started), R"({"ok":true,"message":"任务已启动"})");

  // The gate is still closed, so the job cannot have ended before this snapshot.
  const JobSlot slot = app.job_snapshot();
  EXPECT_TRUE(slot.running);
  EXPECT_EQ(slot.name, "single");
  EXPECT_TRUE(slot.cancel);

  auto second = app.start_job(context("transcode"), gate.body());
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text, "当前还有任务在运行（single），请先停止");
  EXPECT_EQ(app.job_snapshot().name, "single");  // the refusal changed nothing

  // Releases the first body. The gate stays open, so the transcode job started below returns
  // without a wait.
  gate.open.set_value();
  ASSERT_TRUE(app.wait_idle(10s));
  EXPECT_TRUE(app.start_job(context("transcode"), gate.body()));
  ASSERT_TRUE(app.wait_idle(10s));
}

TEST(CoreAppState, CancelReachesTheRunningJobOnly) {
  AppState app;
  EXPECT_FALSE(app.request_cancel());  // nothing runs

  auto sink = std::make_shared<RecordingSink>();
  std::promise<void> entered;
  JobContext ctx = context("multi", sink);
  // Keeps a handle on the shared flag, so the test can still read it after the job has ended.
  const CancelFlag flag = ctx.cancel;
  ASSERT_TRUE(app.start_job(ctx, [&entered](const JobContext& job) -> Result<JobStats> {
    entered.set_value();
    while (!job.cancelled()) std::this_thread::sleep_for(1ms);
    return cancelled();
  }));
  // Waits until the body has really begun, so the cancel is seen by running code and not just by a
  // claimed slot.
  entered.get_future().wait();
  EXPECT_TRUE(app.request_cancel());
  EXPECT_TRUE(app.request_cancel());  // again while it winds down
  ASSERT_TRUE(app.wait_idle(10s));
  EXPECT_TRUE(flag->load());
  // The slot is free again, so there is nothing left to cancel, although the old job's flag stays
  // set.
  EXPECT_FALSE(app.request_cancel());

  const auto done = sink->payloads("lm://done");
  // Two cancel requests still give a single summary.
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["message"], "已停止：成功 0，失败 0，跳过 0");
  EXPECT_EQ(done[0]["cancelled"], true);
}

TEST(CoreAppState, SlotIsFreeAfterAnAbnormalEnd) {
  AppState app;
  auto sink = std::make_shared<RecordingSink>();
  ASSERT_TRUE(app.start_job(context("single", sink), [](const JobContext&) -> Result<JobStats> {
    throw std::logic_error("索引越界");
  }));
  ASSERT_TRUE(app.wait_idle(10s));
  // An exception must release the slot just as a normal return does: name empty, cancel flag gone,
  // running false.
  const JobSlot slot = app.job_snapshot();
  EXPECT_FALSE(slot.running);
  EXPECT_EQ(slot.name, "");
  EXPECT_FALSE(slot.cancel);
  EXPECT_EQ(sink->payloads("lm://done").at(0)["message"],
            "任务失败：程序内部错误（任务异常终止）：索引越界");
  // Nothing waits for this last job explicitly; the destructor of app does.
  EXPECT_TRUE(app.start_job(context("single"), [](const JobContext&) -> Result<JobStats> {
    return JobStats{};
  }));
}

TEST(CoreAppState, DoneIsSentWhileTheSlotIsStillClaimed) {
  AppState app;
  // Holds -1 while no summary came, 0 if the slot was already free at that moment, 1 if it was
  // claimed and a new start was refused, and 2 if the new start got in.
  std::atomic<int> running_at_done{-1};
  // The callback runs in the middle of sending the event and calls back into app. AppState must
  // therefore not send the summary while holding a lock that job_snapshot or start_job needs, or
  // this test would hang.
  auto sink = std::make_shared<RecordingSink>([&](const std::string& name, const OJson&) {
    if (name != "lm://done") return;
    running_at_done = app.job_snapshot().running ? 1 : 0;
    // A start arriving in this instant is refused.
    auto refused = app.start_job(context("single"), [](const JobContext&) -> Result<JobStats> {
      return JobStats{};
    });
    if (refused) running_at_done = 2;
  });
  ASSERT_TRUE(app.start_job(context("single", sink), [](const JobContext&) -> Result<JobStats> {
    return JobStats{1, 0, 0, false};
  }));
  ASSERT_TRUE(app.wait_idle(10s));
  EXPECT_EQ(running_at_done.load(), 1);
}

TEST(CoreAppState, ClaimIsUndoneWhenTheThreadCannotStart) {
  int attempts = 0;
  // Stands in for thread creation. The first call throws as std::thread does when the system has
  // no thread to give, and later calls start a real one.
  AppState app([&attempts](std::function<void()> run) {
    if (++attempts == 1)
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    return std::thread(std::move(run));
  });
  auto refused = app.start_job(context("single"), [](const JobContext&) -> Result<JobStats> {
    return JobStats{};
  });
  // The failure must come back as an error result, not as an exception out of start_job.
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().text.starts_with("无法启动任务线程：")) << refused.error().text;
  // The slot was claimed before the thread was requested, so the failed start has to give it back:
  // not running, and no flag left that request_cancel could set.
  const JobSlot slot = app.job_snapshot();
  EXPECT_FALSE(slot.running);
  EXPECT_FALSE(slot.cancel);
  EXPECT_FALSE(app.request_cancel());

  // The slot is usable again.
  auto sink = std::make_shared<RecordingSink>();
  ASSERT_TRUE(app.start_job(context("single", sink), [](const JobContext&) -> Result<JobStats> {
    return JobStats{1, 0, 0, false};
  }));
  ASSERT_TRUE(app.wait_idle(10s));
  // One summary, from the second attempt.
  EXPECT_EQ(sink->payloads("lm://done").size(), 1u);
}

TEST(CoreAppState, DestructionWaitsForTheJobThread) {
  // Lives outside the inner scope, so it can be read once the AppState is gone.
  auto sink = std::make_shared<RecordingSink>();
  {
    AppState app;
    ASSERT_TRUE(app.start_job(context("single", sink), [](const JobContext&) -> Result<JobStats> {
      // The delay makes it likely that destruction begins while the body is still running, so a
      // destructor that did not wait would leave the summary missing below.
      std::this_thread::sleep_for(50ms);
      return JobStats{};
    }));
  }
  EXPECT_EQ(sink->payloads("lm://done").size(), 1u);
}

// Starts racing with jobs that end at once: every accepted start ends in exactly one summary,
// and replacing the previous thread never trips over a handle still in use.
TEST(CoreAppState, RacingStartsEachEndWithOneSummary) {
  auto sink = std::make_shared<RecordingSink>();
  std::atomic<int> accepted{0};
  {
    AppState app;
    auto starter = [&] {
      // Two threads make 200 tries each, so between 1 and 400 starts are accepted. A refusal is
      // normal here, as the other thread's job may hold the slot.
      for (int i = 0; i < 200; ++i)
        if (app.start_job(context("single", sink), [](const JobContext&) -> Result<JobStats> {
              return JobStats{};
            }))
          ++accepted;
    };
    std::thread a(starter);
    std::thread b(starter);
    a.join();
    b.join();
    ASSERT_TRUE(app.wait_idle(10s));
  }
  // Without this, a run in which nothing was accepted would pass as 0 equals 0.
  EXPECT_GT(accepted.load(), 0);
  // Read after the inner scope has closed, when the last job thread has finished.
  EXPECT_EQ(sink->payloads("lm://done").size(), static_cast<std::size_t>(accepted.load()));
}

}  // namespace
}  // namespace lm
