#include "app/job_wind_down.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>

namespace lm {

bool wind_down_job(AppState& state) {
  if (!state.request_cancel()) return true;
  return state.wait_idle(std::chrono::seconds(5));
}

void exit_now(int status) {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
  std::_Exit(status);
}

}  // namespace lm
