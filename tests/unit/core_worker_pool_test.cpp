#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "core/worker_pool.h"

namespace lm {
namespace {

TEST(CoreWorkerPool, EveryIndexRunsOnceOnUpToTheGivenWorkers) {
  for (const std::size_t workers : {std::size_t{0}, std::size_t{1}, std::size_t{3}}) {
    SCOPED_TRACE(workers);
    std::vector<std::atomic<int>> runs(50);
    std::mutex mutex;
    std::set<std::thread::id> threads;
    run_on_workers(runs.size(), workers, [&](std::size_t i) {
      ++runs[i];
      std::lock_guard lock(mutex);
      threads.insert(std::this_thread::get_id());
      return true;
    });
    for (const auto& count : runs) EXPECT_EQ(count.load(), 1);
    EXPECT_LE(threads.size(), std::max<std::size_t>(workers, 1));
    // With fewer than two workers the caller does the work itself.
    if (workers < 2) {
      EXPECT_EQ(threads, std::set{std::this_thread::get_id()});
    }
  }
}

TEST(CoreWorkerPool, AFalseAnswerOrTheCancelFlagStopsTakingItems) {
  std::atomic<int> taken{0};
  run_on_workers(100, 1, [&](std::size_t i) {
    ++taken;
    return i < 4;
  });
  EXPECT_EQ(taken.load(), 5);

  std::atomic<bool> cancel{false};
  taken = 0;
  run_on_workers(100, 3, [&](std::size_t) {
    if (++taken == 10) cancel = true;
    return true;
  }, &cancel);
  // Each worker finishes at most the item it holds when the flag is set.
  EXPECT_GE(taken.load(), 10);
  EXPECT_LE(taken.load(), 12);
}

}  // namespace
}  // namespace lm
