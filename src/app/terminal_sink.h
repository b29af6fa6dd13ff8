#pragma once
// Shows a job's events on a text stream: log lines, one live progress line per active row
// (redrawn in place on a terminal, plain row lines otherwise) and the final summary.
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "core/events.h"

namespace lm {

struct DoneSummary {
  std::uint64_t produced = 0;
  std::uint64_t failed = 0;
  std::uint64_t skipped = 0;
  bool cancelled = false;
  std::string message;
};

class TerminalSink : public EventSink {
 public:
  // terminal: redraw the active rows in place with ANSI controls.
  TerminalSink(std::ostream& out, bool terminal) : out_(out), terminal_(terminal) {}
  void emit(const std::string& name, const OJson& payload) noexcept override;
  // The done event's content, once it arrived.
  std::optional<DoneSummary> done() const;

 private:
  struct Row {
    std::string name, status, state, detail;
    double fraction = 0;
  };
  void clear_live();  // caller holds mutex_
  void draw_live();   // caller holds mutex_

  std::ostream& out_;
  const bool terminal_;
  mutable std::mutex mutex_;
  std::map<std::uint64_t, Row> rows_;  // guarded by mutex_
  std::size_t live_lines_ = 0;         // guarded by mutex_
  std::optional<DoneSummary> done_;    // guarded by mutex_
};

// The exit status of a headless run: stopped 130; a refused start or a failed job 2;
// some outputs failed 1; otherwise 0.
int exit_status(const DoneSummary& done);

// The statuses of a run ended by a stop request: Ctrl-C (as a shell reports SIGINT) and a
// service manager's termination request (as a shell reports SIGTERM).
inline constexpr int kStoppedStatus = 130;
inline constexpr int kTerminatedStatus = 143;

}  // namespace lm
