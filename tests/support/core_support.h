#pragma once
// An event sink that keeps every event it receives, for tests that look at what a job or a
// command reported to the window.
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/events.h"

namespace lm::testing {

struct RecordedEvent {
  std::string name;
  OJson payload;
};

class RecordingSink : public EventSink {
 public:
  // Called on the emitting thread before the event is stored.
  using Observer = std::function<void(const std::string& name, const OJson& payload)>;

  RecordingSink() = default;
  explicit RecordingSink(Observer observer) : observer_(std::move(observer)) {}

  void emit(const std::string& name, const OJson& payload) noexcept override;
  std::vector<RecordedEvent> events() const;
  // The payloads of the events with this name, in order.
  std::vector<OJson> payloads(const std::string& name) const;

 private:
  Observer observer_;
  mutable std::mutex mutex_;
  std::vector<RecordedEvent> events_;  // guarded by mutex_
};

}  // namespace lm::testing
