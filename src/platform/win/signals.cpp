// Ctrl-C, Ctrl-Break and the console's close button arrive on a thread of the system's own;
// the handler notes the kind and sets an event, which wait() takes. Closing the console,
// logging off and shutting down ask the program to end (the Linux SIGTERM); Ctrl-C and
// Ctrl-Break are the terminal's interrupt.
#include "platform/signals.h"

#include <windows.h>

#include <atomic>

namespace lm::platform {
namespace {

HANDLE stop_event() {
  static const HANDLE event = ::CreateEventW(nullptr, FALSE, FALSE, nullptr);
  return event;
}

// Set once the program has wound down (its StopSignals is gone).
HANDLE wound_down_event() {
  static const HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
  return event;
}

std::atomic<bool> termination_requested{false};

// The system ends the process as soon as the handler of a close, logoff or shutdown returns,
// and on its own after some five seconds; this bound only keeps a handler from waiting on a
// system that never does.
constexpr DWORD kWindDownWait = 20000;

BOOL WINAPI on_console_event(DWORD type) {
  switch (type) {
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      termination_requested.store(true);
      ::SetEvent(stop_event());
      // Returning would end the process now, before the job's temporary folder, part files
      // and children are gone: hold the system off while the program winds down.
      ::WaitForSingleObject(wound_down_event(), kWindDownWait);
      return TRUE;
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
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
  wound_down_event();
  ::SetConsoleCtrlHandler(on_console_event, TRUE);
}

StopSignals::~StopSignals() {
  ::SetEvent(wound_down_event());
  ::SetConsoleCtrlHandler(on_console_event, FALSE);
}

bool StopSignals::wait(std::chrono::milliseconds timeout) {
  const bool taken = ::WaitForSingleObject(stop_event(), static_cast<DWORD>(timeout.count())) == WAIT_OBJECT_0;
  if (taken && termination_requested.load()) terminated_ = true;
  return taken;
}

}  // namespace lm::platform
