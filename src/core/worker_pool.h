#pragma once
// A small pool over a shared index: the one way this program spreads independent items
// (probes, clips, seam pieces) over a few threads.
#include <atomic>
#include <cstddef>
#include <functional>

namespace lm {

// Runs work(i) for every i in 0..count-1 on up to `workers` threads, each taking the next
// index from a shared counter; with fewer than two workers (or items) the calling thread does
// the work alone. A worker takes no further index once its work answers false, or once
// `cancel` (may be null) is set. Returns when every worker has ended.
void run_on_workers(std::size_t count, std::size_t workers,
                    const std::function<bool(std::size_t)>& work,
                    const std::atomic<bool>* cancel = nullptr);

// The pool size for short tool runs such as probes: the processor count, at most 6 (4 when
// unknown); they wait on the tool more than they compute.
unsigned probe_workers();

}  // namespace lm
