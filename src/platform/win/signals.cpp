// Ctrl-C, Ctrl-Break and the console's close button arrive on a thread of the system's own;
// the handler only sets an event, which wait() takes.
#include "platform/signals.h"

#include <windows.h>

namespace lm::platform {
namespace {

HANDLE stop_event() {
  static const HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return event;
}

BOOL WINAPI on_console_event(DWORD type) {
  switch (type) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
      ::SetEvent(stop_event());
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace

// The signal mask of the Linux side has no counterpart: nothing is kept in previous_mask_.
StopSignals::StopSignals() : previous_mask_{} {
  stop_event();
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

StopSignals::~StopSignals() { ::SetConsoleCtrlHandler(on_console_event, FALSE); }

bool StopSignals::wait(std::chrono::milliseconds timeout) {
  return ::WaitForSingleObject(stop_event(), static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
}

}  // namespace lm::platform
