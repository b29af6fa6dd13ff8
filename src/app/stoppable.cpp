#include "app/stoppable.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

#include "app/job_wind_down.h"
#include "app/terminal_sink.h"
#include "platform/process.h"
#include "platform/signals.h"

namespace lm {

namespace {

// How long a stopped body may take to finish (remove its files) before the process ends.
constexpr std::chrono::seconds kWindDown{5};
// How often the signal watch looks whether the body has ended.
constexpr std::chrono::milliseconds kWatch{50};

struct BodyEnd {
  std::mutex mutex;
  std::condition_variable ended;
  std::optional<int> status;  // guarded by mutex
};

}  // namespace

int run_stoppable(const std::function<int(const CancelFlag&)>& body) {
  platform::StopSignals signals;  // before the body's thread, which inherits the blocked mask
  const CancelFlag cancel = make_cancel_flag();
  BodyEnd end;
  std::thread worker([&] {
    const int status = body(cancel);
    std::lock_guard lock(end.mutex);
    end.status = status;
    end.ended.notify_all();
  });
  const auto finished = [&] {
    std::lock_guard lock(end.mutex);
    return end.status.has_value();
  };
  while (!finished()) {
    if (!signals.wait(kWatch)) continue;
    // The flag first, so the body reads its killed children as a stop, not as failures.
    cancel->store(true);
    platform::end_all_children();
    std::unique_lock lock(end.mutex);
    const bool wound_down = end.ended.wait_for(lock, kWindDown, [&] { return end.status.has_value(); });
    const int status = signals.terminated() ? kTerminatedStatus : kStoppedStatus;
    if (!wound_down) exit_now(status);
    lock.unlock();
    worker.join();
    return status;
  }
  worker.join();
  std::lock_guard lock(end.mutex);
  return *end.status;
}

}  // namespace lm
