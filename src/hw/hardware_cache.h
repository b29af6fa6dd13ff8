#pragma once
// The detection result kept for the program run: detected once, reused by every job and shown
// by the hardware page. Safe to use from any thread.
#include <mutex>
#include <optional>

#include "hw/report.h"

namespace lm {

class HardwareCache {
 public:
  std::optional<HardwareReport> hardware() const {
    std::lock_guard lock(mutex_);
    return report_;
  }
  void set_hardware(HardwareReport report) {
    std::lock_guard lock(mutex_);
    report_ = std::move(report);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<HardwareReport> report_;  // guarded by mutex_
};

}  // namespace lm
