#pragma once
// The bridge's event channel: every emitted event becomes one server-sent-event frame,
// queued for each connected stream in emission order. Thread-safe.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/events.h"

namespace lm {

// One connected event stream.
class EventSubscriber {
 public:
  // The frames queued since the last call, waiting up to timeout for the first; empty when
  // none came; nothing once the subscriber is closed (the stream should end).
  std::optional<std::vector<std::string>> take(std::chrono::milliseconds timeout);

 private:
  friend class EventHub;
  // False when the queue is full: a stream that stopped reading is closed, not buffered
  // without end.
  bool push(const std::string& frame);
  void close();

  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<std::string> frames_;  // guarded by mutex_
  bool closed_ = false;             // guarded by mutex_
};

class EventHub : public EventSink {
 public:
  // "event: <name>\ndata: <compact JSON>\n\n"
  static std::string frame(const std::string& name, const OJson& payload);

  void emit(const std::string& name, const OJson& payload) noexcept override;

  std::shared_ptr<EventSubscriber> subscribe();
  void unsubscribe(const std::shared_ptr<EventSubscriber>& subscriber);
  std::size_t subscriber_count() const;
  // Ends every stream; later subscribers start closed.
  void close();

 private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<EventSubscriber>> subscribers_;  // guarded by mutex_
  bool closed_ = false;                                        // guarded by mutex_
};

}  // namespace lm
