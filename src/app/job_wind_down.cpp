#include "app/job_wind_down.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "platform/process.h"

namespace lm {

bool wind_down_job(AppState& state) {
  // The flag first, so the job reads its killed children as a stop, not as failures.
  const bool running = state.request_cancel();
  platform::end_all_children();
  if (!running) return true;
  return state.wait_idle(std::chrono::seconds(5));
}

void exit_now(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace lm
