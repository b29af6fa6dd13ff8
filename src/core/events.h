#pragma once
// The backend-to-page event channel. The native window and the loopback bridge each
// implement EventSink; jobs and commands only ever see this interface.
#include <string>

#include "core/json.h"

namespace lm {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Delivers one event ("lm://log", "lm://row", ...). Callable from any thread; the sink
  // delivers events in the order they were emitted. Never throws; a payload that cannot be
  // delivered is dropped.
  virtual void emit(const std::string& name, const OJson& payload) noexcept = 0;
};

}  // namespace lm
