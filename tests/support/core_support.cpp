/*
 * Stores emitted events under a mutex and hands out copies, so tests can read while a job emits.
 */
#include "support/core_support.h"

namespace lm::testing {

void RecordingSink::emit(const std::string& name, const OJson& payload) noexcept {
  try {
    // Runs unlocked, so it may call events(); if it throws, the event is dropped.
    if (observer_) observer_(name, payload);
    std::lock_guard lock(mutex_);
    events_.push_back({name, payload});
  } catch (...) {
  }
}

std::vector<RecordedEvent> RecordingSink::events() const {
  std::lock_guard lock(mutex_);
  return events_;
}

std::vector<OJson> RecordingSink::payloads(const std::string& name) const {
  std::vector<OJson> out;
  for (const auto& e : events())
    if (e.name == name) out.push_back(e.payload);
  return out;
}

}  // namespace lm::testing
