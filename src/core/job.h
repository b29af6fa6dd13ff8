#pragma once
// What every job carries: its cancel flag, its event sink (or collected lines when there is
// no window), and the emitters through which it reports log lines, rows and its summary.
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/event_codes.h"
#include "core/events.h"
#include "core/result.h"

namespace lm {

// Shared, never cleared once set. A new job always gets a new flag.
using CancelFlag = std::shared_ptr<std::atomic<bool>>;
CancelFlag make_cancel_flag();

// A mutex-guarded list of text lines; safe to append from any thread.
class LineList {
 public:
  void append(std::string line);
  std::vector<std::string> snapshot() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;  // guarded by mutex_
};

struct JobContext {
  std::shared_ptr<EventSink> events;  // null: no sink (self-test, tests); lines are collected
  std::string job;                     // "single", "multi", "transcode", or a scenario name
  CancelFlag cancel = make_cancel_flag();
  std::shared_ptr<LineList> logs = std::make_shared<LineList>();
  std::shared_ptr<LineList> rows = std::make_shared<LineList>();

  bool cancelled() const { return cancel && cancel->load(); }
};

struct JobStats {
  std::uint64_t produced = 0;
  std::uint64_t failed = 0;
  std::uint64_t skipped = 0;
  bool cancelled = false;
};

// A job body: JobStats, or an error (kind Cancelled when stopped by the flag).
using JobBody = std::function<Result<JobStats>(const JobContext&)>;

// Emitters never fail. Levels: "info", "warn", "error", "ok".
// Beside the texts the events carry codes (core/event_codes.h): a log line its `technical`
// flag, a row its `state`, a summary its `level`; the page styles and filters by them.
// A log line for the user.
void emit_log(const JobContext& ctx, const std::string& level, const std::string& text);
// A technical log line (paths, tool output, encoding and clip detail): the terminal and the
// collected lines show it, the page's log leaves it out.
void emit_detail(const JobContext& ctx, const std::string& level, const std::string& text);
void emit_row(const JobContext& ctx, std::uint64_t index, const std::string& name,
              const RowStatus& status, const std::string& detail, double fraction);
void emit_progress(const JobContext& ctx, std::uint64_t index, double fraction);
void emit_done(const JobContext& ctx, std::uint64_t produced, std::uint64_t failed,
               std::uint64_t skipped, bool cancelled, const std::string& message);
// For commands that log outside a job (hardware detection): to the sink only, no lines.
void emit_log(EventSink* events, const std::string& level, const std::string& text);
void emit_detail(EventSink* events, const std::string& level, const std::string& text);
// A bare-text event such as "lm://ffmpeg" or "lm://update".
void emit_text(EventSink* events, const std::string& event, const std::string& text);

// Sends a diagnostic line to the most recently started job as an "info" log line; dropped
// before the first job. Thread-safe.
void job_log_hook(const std::string& line);
// Replaces the hook's context (step 1 of the job thread).
void set_job_log_hook(const JobContext& ctx);

// Row-line percent: the clamped fraction x 100, rounded half away from zero.
std::string row_line(std::uint64_t index, const std::string& name, const std::string& status,
                     const std::string& detail, double fraction);

}  // namespace lm
