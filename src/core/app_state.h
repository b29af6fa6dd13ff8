#pragma once
// The program's job slot: one job at a time, its cancel flag, and the job thread. The mutex is
// held only for a short copy or check-and-set.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/job.h"
#include "core/json.h"

namespace lm {

struct JobSlot {
  bool running = false;
  std::string name;
  CancelFlag cancel;  // present while a job runs
};

class AppState {
 public:
  // Starts a thread running the procedure; may throw std::system_error like std::thread.
  using ThreadStarter = std::function<std::thread(std::function<void()>)>;

  AppState() = default;
  // For tests that need a thread start to fail.
  explicit AppState(ThreadStarter starter) : start_thread_(std::move(starter)) {}
  AppState(const AppState&) = delete;
  AppState& operator=(const AppState&) = delete;
  // Joins the last job thread, waiting for a running job to end. Callers that must not block
  // cancel and wait with wait_idle() first.
  ~AppState();

  // Claims the slot and starts the job thread running run_job_thread(ctx, body). Answers
  // {"ok":true,"message":"任务已启动"}, or the busy message; when the thread cannot be
  // started the claim is undone and "无法启动任务线程：" + the reason is answered. Joins the
  // previous job's thread first (it has already released the slot).
  Result<OJson> start_job(JobContext ctx, JobBody body);
  // Sets the running job's cancel flag; false when no job runs.
  bool request_cancel();
  JobSlot job_snapshot() const;
  // Waits until no job runs; true when idle within the time.
  bool wait_idle(std::chrono::milliseconds timeout);

 private:
  void release_slot();

  ThreadStarter start_thread_ = [](std::function<void()> run) {
    return std::thread(std::move(run));
  };

  mutable std::mutex job_mutex_;
  std::condition_variable job_idle_;
  JobSlot job_;             // guarded by job_mutex_
  std::thread job_thread_;  // guarded by job_mutex_; the last started job thread
};

// The job thread's procedure: sets the log hook, runs the body (catching abnormal ends),
// sends exactly one summary. A stopped job always ends as "已停止：成功 N，失败 N，跳过 N"
// with cancelled true, whether the body returned its counts marked as stopped or a Cancelled
// error (counts 0). The slot release is the caller's (AppState::start_job).
void run_job_thread(const JobContext& ctx, const JobBody& body);

}  // namespace lm
