/*
 * Spreads indexed work over threads that draw their indexes from one atomic counter, so no index
 * is handed out twice.
 */
#include "core/worker_pool.h"

#include <algorithm>
#include <thread>
#include <vector>

#include "platform/platform.h"

namespace lm {

void run_on_workers(std::size_t count, std::size_t workers,
                    const std::function<bool(std::size_t)>& work,
                    const std::atomic<bool>* cancel) {
  std::atomic<std::size_t> next{0};
  auto loop = [&] {
    while (cancel == nullptr || !cancel->load()) {
      const std::size_t i = next.fetch_add(1);
      if (i >= count || !work(i)) return;
    }
  };
  workers = std::min(workers, count);
  if (workers < 2) return loop();
  // Declared after next and loop, so it is destroyed first: its jthreads join while the objects
  // they refer to still exist.
  std::vector<std::jthread> threads;
  threads.reserve(workers);
  for (std::size_t t = 0; t < workers; ++t) threads.emplace_back(loop);
}

unsigned probe_workers() {
  const unsigned processors = platform::cpu_count();
  return processors == 0 ? 4 : std::min(processors, 6u);
}

}  // namespace lm
