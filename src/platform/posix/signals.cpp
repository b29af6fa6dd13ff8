/*
 * Turns SIGINT and SIGTERM into events to wait for: the constructor blocks them, wait takes a
 * pending one, and the destructor restores the calling thread's earlier mask. Threads inherit the
 * block only if started after construction.
 */
#include "platform/signals.h"

#include <pthread.h>
#include <signal.h>
#include <time.h>

namespace lm::platform {
namespace {

sigset_t stop_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

static_assert(sizeof(sigset_t) <= 128);

}  // namespace

StopSignals::StopSignals() {
  const sigset_t set = stop_set();
  pthread_sigmask(SIG_BLOCK, &set, reinterpret_cast<sigset_t*>(previous_mask_));
}

StopSignals::~StopSignals() { pthread_sigmask(SIG_SETMASK, reinterpret_cast<const sigset_t*>(previous_mask_), nullptr); }

bool StopSignals::wait(std::chrono::milliseconds timeout) {
  const sigset_t set = stop_set();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  timespec ts{};
  ts.tv_sec = static_cast<time_t>(seconds.count());
  // The part below one second: 1500 ms gives 1 s and 500000000 ns.
  ts.tv_nsec = static_cast<long>(std::chrono::nanoseconds(timeout - seconds).count());
  const int taken = ::sigtimedwait(&set, nullptr, &ts);
  if (taken == SIGTERM) terminated_ = true;
  return taken > 0;
}

}  // namespace lm::platform
