/*
 * Runs ffmpeg as a child process and turns its output and its end into a Status. One LineSplitter
 * reads standard output for progress; another passes standard error to ErrorLines and the caller's
 * hook, both while platform::run_process is still running. Once that returns, the splitters are
 * finished, then cancellation, time-out, a missing exit code and a nonzero exit code are tested in
 * that order. Only the nonzero exit code quotes the collected error text, through stderr_summary.
 */
#include "media/runner.h"

#include <algorithm>
#include <cstdlib>
#include <optional>

#include "core/text.h"
#include "media/file_arg.h"
#include "media/tool_lines.h"

namespace lm {

namespace {


// "-progress pipe:1" sends key=value lines to standard output, where run_ffmpeg parses them;
// "-nostats" keeps the periodic status line out of the error text.
std::vector<std::string> full_arguments(const std::vector<std::string>& args, bool progress) {
  std::vector<std::string> full{"-hide_banner", "-nostdin"};
  if (progress) full.insert(full.end(), {"-progress", "pipe:1", "-nostats"});
  full.insert(full.end(), args.begin(), args.end());
  return full;
}

// Set to anything, the empty value included; a value that is not text does not count.
bool debug_requested() {
  const char* value = std::getenv("LUMERRA_DEBUG");
  return value != nullptr && is_valid_utf8(value);
}

bool flag_set(const CancelFlag& cancel) { return cancel && cancel->load(); }

}  // namespace

Command hidden_command(std::string program) { return Command{std::move(program), {}}; }

Status run_ffmpeg(const std::string& ffmpeg, const std::vector<std::string>& args,
                  double total_seconds, const RunHooks& hooks,
                  std::chrono::milliseconds time_limit) {
  const bool progress = total_seconds > 0;
  Command command = hidden_command(ffmpeg);
  command.args = full_arguments(args, progress);
  if (hooks.on_log && debug_requested()) hooks.on_log("[ffmpeg] " + join(command.args, " "));

  // Progress is reported from this thread as each "-progress" block arrives.
  LineSplitter out_lines([&](std::string_view line) {
    // After a cancel the remaining output is still read but no longer reported.
    if (!progress || flag_set(hooks.cancel)) return;
    auto value = parse_progress_line(line, total_seconds);
    if (value && hooks.on_progress) hooks.on_progress(*value);
  });
  ErrorLines error_lines;
  LineSplitter err_lines([&](std::string_view line) {
    // The line is a view into the splitter's buffer, valid only during this call; a hook that
    // wants to keep it must copy it.
    error_lines.add(line);
    if (hooks.on_error_line) hooks.on_error_line(line);
  });

  platform::RunOptions options;
  options.command = std::move(command);
  options.time_limit = time_limit;
  options.cancel = hooks.cancel.get();
  options.on_stdout = [&](std::string_view bytes) { out_lines.feed(bytes); };
  options.on_stderr = [&](std::string_view bytes) { err_lines.feed(bytes); };
  options.stdin_source = hooks.input;
  Result<platform::RunOutcome> ran = platform::run_process(options);
  if (!ran) {
    // At the program's end spawns are refused; a stopped job reads that as its stop.
    if (flag_set(hooks.cancel)) return cancelled();
    return fail(ErrorKind::SpawnFailed, "无法启动 ffmpeg: " + ran.error().text);
  }
  // Hands over a last line that had no newline; without this the final error message could be
  // missing from the summary below.
  out_lines.finish();
  err_lines.finish();
  if (hooks.input && hooks.on_log && debug_requested()) {
    hooks.on_log("[ffmpeg] input waited " + std::to_string(ran->input_waited.count()) + " ms");
  }

  if (ran->end == platform::RunEnd::Cancelled || flag_set(hooks.cancel)) {
    return cancelled();
  }
  // A time-out or a signal death has no exit code to quote.
  const platform::ExitStatus& status = ran->status;
  if (ran->end == platform::RunEnd::TimedOut) return fail(ErrorKind::TimedOut, "ffmpeg 异常终止");
  if (!status.code) return fail(ErrorKind::ToolFailed, "ffmpeg 异常终止");
  if (*status.code != 0) {
    return fail(ErrorKind::ToolFailed, "ffmpeg 退出码 " + std::to_string(*status.code) + ": " +
                stderr_summary(error_lines.text()));
  }
  // The last progress block may stop short, say at 9.8 of 10 seconds (0.98), so success reports
  // the full 1.0. This happens with progress switched off too.
  if (hooks.on_progress) hooks.on_progress(1.0);
  return {};
}

std::string stderr_summary(std::string_view error_text) {
  static constexpr std::string_view kKeywords[] = {"Error",  "error",   "Invalid",   "failed",
                                                   "Failed", "No such", "not found", "Unable"};
  // The system's own reason, where ffmpeg names one, is the real cause; the lines after it
  // ("Conversion failed!") only say that it happened.
  static constexpr std::string_view kCauses[] = {"No space left on device", "Read-only file system",
                                                 "Disk quota exceeded", "File too large",
                                                 "Input/output error"};
  std::optional<std::string> last_line;
  std::vector<std::string> lines = split(plain_file_names(std::string(error_text)), '\n');
  // This pass goes forward, so the earliest line naming a cause wins over any keyword line.
  for (const std::string& line : lines) {
    for (std::string_view cause : kCauses) {
      if (contains(line, cause)) return cut_utf8(trim(line), 300);
    }
  }
  // Without a cause the search goes backward: the last line with a keyword wins, else the last
  // line that is not blank. "Invalid argument" followed by "done" gives the former.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string_view raw = *it;
    if (raw.ends_with('\r')) raw.remove_suffix(1);
    std::string line = trim(raw);
    if (line.empty()) continue;
    for (std::string_view keyword : kKeywords) {
      if (contains(line, keyword)) return line;
    }
    if (!last_line) last_line = line;
  }
  return last_line ? cut_utf8(*last_line, 300) : std::string();
}

RunHooks job_hooks(const JobContext& ctx, long long row) {
  RunHooks hooks;
  hooks.cancel = ctx.cancel;
  // A negative row leaves on_progress empty, which run_ffmpeg tests before calling. The hook
  // copies ctx, so it does not need the caller's reference to stay alive.
  if (row >= 0) {
    hooks.on_progress = [ctx, row](double fraction) {
      emit_progress(ctx, static_cast<std::uint64_t>(row), fraction);
    };
  }
  hooks.on_log = [](const std::string& line) { job_log_hook(line); };
  return hooks;
}

}  // namespace lm
