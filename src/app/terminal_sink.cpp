/*
 * Turns job events into terminal text and keeps the final summary, from which the exit status is
 * worked out. Each event erases the live block at the bottom, prints what should stay, then
 * redraws the rows still active, so permanent lines pile up above the block. One mutex covers the
 * whole sequence, because the count of live lines must match what is on the screen.
 */
#include "app/terminal_sink.h"

#include "core/job.h"
#include "core/text.h"

namespace lm {
namespace {

// By the row's state code, not its text.
bool final_state(const std::string& state) {
  return state == "done" || state == "failed" || state == "skipped";
}

template <class T>
T member(const OJson& payload, const char* key, T fallback) {
  // A missing key and a value of the wrong type both give the fallback, so one odd field doesn't
  // lose the event.
  const auto it = payload.find(key);
  if (it == payload.end()) return fallback;
  try {
    return it->get<T>();
  } catch (...) {
    return fallback;
  }
}

}  // namespace

void TerminalSink::emit(const std::string& name, const OJson& payload) noexcept {
  try {
    std::lock_guard lock(mutex_);
    clear_live();
    if (name == "lm://log") {
      out_ << "[" << member<std::string>(payload, "level", "") << "] "
           << member<std::string>(payload, "text", "") << "\n";
    } else if (name == "lm://row") {
      const auto index = member<std::uint64_t>(payload, "index", 0);
      // Creates the row if the index is new. A progress event alone leaves its status empty, and
      // draw_live skips such a row.
      Row& row = rows_[index];
      const auto status = member<std::string>(payload, "status", "");
      row.fraction = member<double>(payload, "percent", row.fraction);
      if (!status.empty()) {  // a progress event only moves the bar
        row.name = member<std::string>(payload, "name", "");
        row.status = status;
        row.state = member<std::string>(payload, "state", "");
        row.detail = member<std::string>(payload, "detail", "");
        // Without a terminal every status change is one plain line; with one, only the
        // rows that end are printed for good.
        if (!terminal_ || final_state(row.state)) {
          out_ << row_line(index, row.name, row.status, row.detail, row.fraction) << "\n";
        }
      }
      if (final_state(row.state)) rows_.erase(index);
    } else if (name == "lm://done") {
      DoneSummary done;
      done.produced = member<std::uint64_t>(payload, "produced", 0);
      done.failed = member<std::uint64_t>(payload, "failed", 0);
      done.skipped = member<std::uint64_t>(payload, "skipped", 0);
      done.cancelled = member<bool>(payload, "cancelled", false);
      done.message = member<std::string>(payload, "message", "");
      rows_.clear();
      out_ << done.message << "\n";
      done_ = std::move(done);
    }
    draw_live();
    out_.flush();
  } catch (...) {
    // A line that cannot be shown is dropped; the job goes on.
  }
}

std::optional<DoneSummary> TerminalSink::done() const {
  std::lock_guard lock(mutex_);
  return done_;
}

void TerminalSink::clear_live() {
  // Each pass moves up one line and erases it, so three live lines take three passes. Without a
  // terminal the count stays 0 and no control codes are written.
  for (; live_lines_ > 0; --live_lines_) out_ << "\x1b[1A\x1b[2K";
}

void TerminalSink::draw_live() {
  if (!terminal_) return;
  for (const auto& [index, row] : rows_) {
    if (row.status.empty()) continue;
    out_ << row_line(index, row.name, row.status, row.detail, row.fraction) << "\n";
    ++live_lines_;
  }
}

int exit_status(const DoneSummary& done) {
  if (done.cancelled) return kStoppedStatus;
  // A failed job reports 0/0/0, so the prefix written by run_job_thread is what tells it from a
  // success; the two texts must match.
  if (starts_with(done.message, "任务失败：")) return 2;
  if (done.failed > 0) return 1;
  return 0;
}

}  // namespace lm
