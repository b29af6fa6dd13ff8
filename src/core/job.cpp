/*
 * Builds the reports a job sends while it runs. With an event sink they go out as JSON payloads;
 * without one, log, row and summary reports become text lines in the context's lists, and progress
 * is dropped. The job thread also stores its context in a process-wide hook, through which
 * job_log_hook passes on lines that arrive without a context.
 */
#include "core/job.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/event_codes.h"
#include "core/text.h"

namespace lm {
namespace {

// NaN would serialise as null and break the page's bar; it counts as no progress.
double clamp_fraction(double fraction) {
  if (std::isnan(fraction)) return 0.0;
  return std::clamp(fraction, 0.0, 1.0);
}

// A progress event has no status: empty texts and an empty state code.
OJson row_payload(const JobContext& ctx, std::uint64_t index, const std::string& name,
                  const std::string& status, const std::string& detail, double fraction,
                  const std::string& state) {
  OJson payload = OJson::object();
  payload["job"] = ctx.job;
  payload["index"] = index;
  payload["name"] = name;
  payload["status"] = status;
  payload["detail"] = detail;
  payload["percent"] = clamp_fraction(fraction);
  payload["state"] = state;
  return payload;
}

OJson log_payload(const std::string& level, const std::string& text, bool technical) {
  return OJson{{"level", level}, {"text", text}, {"technical", technical}};
}

// The payload is built by the caller inside its try block, so an allocation failure there is
// caught before this noexcept call begins.
void send(EventSink* events, const std::string& event, const OJson& payload) noexcept {
  if (events) events->emit(event, payload);
}

void collect(const std::shared_ptr<LineList>& list, std::string line) {
  if (list) list->append(std::move(line));
}

// Holds a copy of the latest job's context. Its shared pointers keep that job's sink and line
// lists alive until the next job replaces it.
struct LogHook {
  std::mutex mutex;
  std::optional<JobContext> ctx;  // guarded by mutex
};

LogHook& log_hook() {
  // Built on first use, which the language makes safe when several threads arrive at once.
  static LogHook hook;
  return hook;
}

}  // namespace

CancelFlag make_cancel_flag() { return std::make_shared<std::atomic<bool>>(false); }

void LineList::append(std::string line) {
  std::lock_guard lock(mutex_);
  lines_.push_back(std::move(line));
}

std::vector<std::string> LineList::snapshot() const {
  std::lock_guard lock(mutex_);
  // Copies under the lock, so the caller's list doesn't change as other threads append.
  return lines_;
}

std::string row_line(std::uint64_t index, const std::string& name, const std::string& status,
                     const std::string& detail, double fraction) {
  // A fraction of 0.125 gives 12.5 and shows as 13%; 1.7 is clamped to 1 and shows as 100%.
  const std::int64_t percent = round_half_away(clamp_fraction(fraction) * 100.0);
  return std::to_string(index) + "|" + name + "|" + status + "|" + detail + "|" +
         std::to_string(percent) + "%";
}

// Every emitter swallows failures (an allocation failure, a sink that breaks its promise):
// a job must never end because its report could not be delivered.

namespace {

void emit_log_line(const JobContext& ctx, const std::string& level, const std::string& text,
                   bool technical) {
  try {
    // One route or the other, never both: with a sink nothing is collected. A collected line drops
    // the technical flag, so detail and ordinary lines look alike there.
    if (ctx.events) {
      send(ctx.events.get(), "lm://log", log_payload(level, text, technical));
    } else {
      collect(ctx.logs, "[" + level + "] " + text);
    }
  } catch (...) {
  }
}

void emit_sink_log(EventSink* events, const std::string& level, const std::string& text,
                   bool technical) {
  try {
    send(events, "lm://log", log_payload(level, text, technical));
  } catch (...) {
  }
}

}  // namespace

void emit_log(const JobContext& ctx, const std::string& level, const std::string& text) {
  emit_log_line(ctx, level, text, false);
}

void emit_detail(const JobContext& ctx, const std::string& level, const std::string& text) {
  emit_log_line(ctx, level, text, true);
}

void emit_row(const JobContext& ctx, std::uint64_t index, const std::string& name,
              const RowStatus& status, const std::string& detail, double fraction) {
  try {
    if (ctx.events) {
      send(ctx.events.get(), "lm://row",
           row_payload(ctx, index, name, status.text, detail, fraction, row_state_code(status.state)));
    } else {
      collect(ctx.rows, row_line(index, name, status.text, detail, fraction));
    }
  } catch (...) {
  }
}

void emit_progress(const JobContext& ctx, std::uint64_t index, double fraction) {
  try {
    // The empty status marks this as a bar movement only: TerminalSink then updates the fraction
    // and keeps the row's name, status and detail from the last full row event.
    if (ctx.events)
      send(ctx.events.get(), "lm://row", row_payload(ctx, index, "", "", "", fraction, ""));
  } catch (...) {
  }
}

void emit_done(const JobContext& ctx, std::uint64_t produced, std::uint64_t failed,
               std::uint64_t skipped, bool cancelled, const std::string& message) {
  try {
    if (ctx.events) {
      OJson payload = OJson::object();
      payload["job"] = ctx.job;
      payload["produced"] = produced;
      payload["failed"] = failed;
      payload["skipped"] = skipped;
      payload["cancelled"] = cancelled;
      payload["message"] = message;
      payload["level"] = done_level(produced, failed, skipped, cancelled);
      send(ctx.events.get(), "lm://done", payload);
    } else {
      // The collected summary keeps only the message, so the counts survive here only as far as
      // that text spells them out.
      collect(ctx.logs, "[done] " + message);
    }
  } catch (...) {
  }
}

void emit_log(EventSink* events, const std::string& level, const std::string& text) {
  emit_sink_log(events, level, text, false);
}

void emit_detail(EventSink* events, const std::string& level, const std::string& text) {
  emit_sink_log(events, level, text, true);
}

void emit_text(EventSink* events, const std::string& event, const std::string& text) {
  try {
    // The payload is a bare JSON string, not an object, so a sink has no keys to look up in it.
    send(events, event, OJson(text));
  } catch (...) {
  }
}

void set_job_log_hook(const JobContext& ctx) {
  LogHook& hook = log_hook();
  std::lock_guard lock(hook.mutex);
  // Assigned under the lock because job_log_hook may be copying the old context on another thread.
  hook.ctx = ctx;
}

void job_log_hook(const std::string& line) {
  std::optional<JobContext> ctx;
  try {
    LogHook& hook = log_hook();
    {
      // Copy out and emit without the hook's lock: the line list has its own mutex and no
      // code holds two of them at once.
      std::lock_guard lock(hook.mutex);
      ctx = hook.ctx;
    }
  } catch (...) {
    return;
  }
  // The runner's diagnostic lines are technical whatever they say.
  if (ctx) emit_detail(*ctx, "info", line);
}

}  // namespace lm
