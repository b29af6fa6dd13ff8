#include <ostream>

#include "app/run_mode.h"
#include "app/terminal_sink.h"
#include "platform/signals.h"

namespace lm {

int run_headless(StartCommand start, const Json& request, const Backend& backend,
                 std::ostream& out, std::ostream& err, bool terminal) {
  // A service manager's SIGTERM stops the job as cleanly as Ctrl-C. Taken before the job
  // thread starts, so that thread inherits the blocked signals.
  platform::StopSignals signals;
  auto sink = std::make_shared<TerminalSink>(out, terminal);
  // Before the job slot: the job thread uses it, and the slot's end waits for that thread.
  HardwareCache hardware;
  AppState state;
  auto started = start(state, backend, hardware, sink, request);
  if (!started) {
    err << started.error().text << "\n";
    return 2;
  }
  bool asked = false;
  bool stopped = false;
  while (!state.wait_idle(std::chrono::milliseconds(0))) {
    if (signals.wait(std::chrono::milliseconds(100))) stopped = true;
    if (stopped && !asked) {
      asked = state.request_cancel();
      err << "正在停止任务…\n";
    }
  }
  const auto done = sink->done();
  if (!done) return 2;  // the job thread always sends one; its absence is a failure
  // Ended by SIGTERM: the status a shell reports for that signal, after the clean stop.
  if (signals.terminated()) return kTerminatedStatus;
  return exit_status(*done);
}

}  // namespace lm
