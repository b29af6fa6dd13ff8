#include <csignal>
#include <ostream>

#include "app/run_mode.h"
#include "app/terminal_sink.h"

namespace lm {
namespace {

// The stop signal that arrived (SIGINT or SIGTERM), set by the handler; the only thing a
// handler may safely touch.
volatile std::sig_atomic_t g_interrupted = 0;

extern "C" void on_interrupt(int signal) { g_interrupted = signal; }

// Installs the handler for one headless run and puts the previous ones back. A service
// manager's SIGTERM stops the job as cleanly as Ctrl-C.
class InterruptScope {
 public:
  InterruptScope() {
    g_interrupted = 0;
    struct sigaction action {};
    action.sa_handler = on_interrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, &previous_int_);
    sigaction(SIGTERM, &action, &previous_term_);
  }
  ~InterruptScope() {
    sigaction(SIGINT, &previous_int_, nullptr);
    sigaction(SIGTERM, &previous_term_, nullptr);
  }
  InterruptScope(const InterruptScope&) = delete;
  InterruptScope& operator=(const InterruptScope&) = delete;

 private:
  struct sigaction previous_int_ {};
  struct sigaction previous_term_ {};
};

}  // namespace

int run_headless(StartCommand start, const Json& request, const Backend& backend,
                 std::ostream& out, std::ostream& err, bool terminal) {
  InterruptScope interrupts;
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
  while (!state.wait_idle(std::chrono::milliseconds(100))) {
    if (g_interrupted && !asked) {
      asked = state.request_cancel();
      err << "正在停止任务…\n";
    }
  }
  const auto done = sink->done();
  if (!done) return 2;  // the job thread always sends one; its absence is a failure
  // Ended by SIGTERM: the status a shell reports for that signal, after the clean stop.
  if (g_interrupted == SIGTERM) return 128 + SIGTERM;
  return exit_status(*done);
}

}  // namespace lm
