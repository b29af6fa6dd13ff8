#include "core/app_state.h"

#include <exception>
#include <utility>

namespace lm {
namespace {

constexpr const char* kAbnormalEnd = "程序内部错误（任务异常终止）：";

std::string abnormal_end(const char* what) {
  const std::string message = what ? what : "";
  return kAbnormalEnd + (message.empty() ? std::string("未知原因") : message);
}

std::string counts_text(const JobStats& stats) {
  return "成功 " + std::to_string(stats.produced) + "，失败 " + std::to_string(stats.failed) +
         "，跳过 " + std::to_string(stats.skipped);
}

}  // namespace

AppState::~AppState() {
  std::thread last;
  {
    std::lock_guard lock(job_mutex_);
    last = std::move(job_thread_);
  }
  if (last.joinable()) last.join();
}

Result<OJson> AppState::start_job(JobContext ctx, JobBody body) {
  for (;;) {
    std::thread previous;
    {
      std::unique_lock lock(job_mutex_);
      if (job_.running) return fail("当前还有任务在运行（" + job_.name + "），请先停止");
      if (!job_thread_.joinable()) {
        job_.running = true;
        job_.name = ctx.job;
        job_.cancel = ctx.cancel;
        // The thread is created under the lock so that its handle is stored before it can
        // release the slot and let another start replace the handle.
        try {
          job_thread_ = start_thread_([this, ctx = std::move(ctx), body = std::move(body)] {
            try {
              run_job_thread(ctx, body);
            } catch (...) {
            }
            release_slot();
          });
        } catch (const std::exception& e) {
          job_ = JobSlot{};
          return fail(std::string("无法启动任务线程：") + e.what());
        }
        OJson answer = OJson::object();
        answer["ok"] = true;
        answer["message"] = "任务已启动";
        return answer;
      }
      // The previous job has released the slot and is only finishing its thread.
      previous = std::move(job_thread_);
    }
    previous.join();
  }
}

void AppState::release_slot() {
  {
    std::lock_guard lock(job_mutex_);
    job_ = JobSlot{};
  }
  job_idle_.notify_all();
}

bool AppState::request_cancel() {
  std::lock_guard lock(job_mutex_);
  if (!job_.cancel) return false;
  job_.cancel->store(true);
  return true;
}

JobSlot AppState::job_snapshot() const {
  std::lock_guard lock(job_mutex_);
  return job_;
}

bool AppState::wait_idle(std::chrono::milliseconds timeout) {
  std::unique_lock lock(job_mutex_);
  return job_idle_.wait_for(lock, timeout, [this] { return !job_.running; });
}

void run_job_thread(const JobContext& ctx, const JobBody& body) {
  set_job_log_hook(ctx);

  Result<JobStats> outcome = fail(abnormal_end(nullptr));
  try {
    outcome = body(ctx);
  } catch (const std::exception& e) {
    outcome = fail(abnormal_end(e.what()));
  } catch (...) {
    outcome = fail(abnormal_end(nullptr));
  }

  // A stop ends with one summary however the body reported it: its counts marked as
  // stopped, or a Cancelled error before it had counts (which then are all zero).
  if (!outcome && outcome.error().kind == ErrorKind::Cancelled) outcome = JobStats{.cancelled = true};
  if (outcome) {
    const JobStats& stats = *outcome;
    if (stats.cancelled) {
      emit_done(ctx, stats.produced, stats.failed, stats.skipped, true,
                "已停止：" + counts_text(stats));
    } else {
      emit_done(ctx, stats.produced, stats.failed, stats.skipped, false,
                "任务完成：" + counts_text(stats));
    }
  } else {
    emit_log(ctx, "error", outcome.error().text);
    emit_done(ctx, 0, 0, 0, false, "任务失败：" + outcome.error().text);
  }
}

}  // namespace lm
