#include "media/runner.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>

#include "core/text.h"
#include "media/tool_lines.h"

namespace lm {

namespace {

constexpr std::chrono::milliseconds kPollInterval{40};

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

// The progress value the reader writes and the waiting loop reads.
class SharedFraction {
 public:
  void set(double value) {
    std::lock_guard lock(mutex_);
    value_ = value;
  }
  double get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  double value_ = 0;  // guarded by mutex_
};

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

  Result<platform::Child> spawned = platform::Child::spawn(command);
  if (!spawned) {
    // At the program's end spawns are refused; a stopped job reads that as its stop.
    if (flag_set(hooks.cancel)) return cancelled();
    return fail(ErrorKind::SpawnFailed, "无法启动 ffmpeg: " + spawned.error().text);
  }
  platform::Child& child = *spawned;

  SharedFraction fraction;
  std::string error_text;
  std::jthread out_reader, err_reader;
  try {
    out_reader = std::jthread([&, pipe = child.take_stdout()]() mutable {
      read_lines(pipe, [&](std::string_view line) {
        if (!progress || flag_set(hooks.cancel)) return;
        if (auto value = parse_progress_line(line, total_seconds)) fraction.set(*value);
      });
    });
    err_reader = std::jthread([&, pipe = child.take_stderr()]() mutable {
      ErrorLines lines;
      read_lines(pipe, [&](std::string_view line) { lines.add(line); });
      error_text = lines.text();
    });
  } catch (const std::system_error& e) {
    // Without both readers the child could block on a full pipe: stop it.
    child.kill();
    child.wait();
    return fail(ErrorKind::SpawnFailed, std::string("无法启动 ffmpeg: ") + e.what());
  }

  const auto started = std::chrono::steady_clock::now();
  bool killed_for_cancel = false;
  bool abnormal = false;
  bool timed_out = false;
  std::optional<platform::ExitStatus> status;
  while (true) {
    if (flag_set(hooks.cancel) && !killed_for_cancel) {
      child.kill();
      killed_for_cancel = true;
    }
    Result<std::optional<platform::ExitStatus>> polled = child.try_wait();
    if (!polled) {
      abnormal = true;
      break;
    }
    if (*polled) {
      status = **polled;
      break;
    }
    if (progress && hooks.on_progress) hooks.on_progress(std::clamp(fraction.get(), 0.0, 1.0));
    if (std::chrono::steady_clock::now() - started > time_limit) {
      abnormal = true;
      timed_out = true;
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  if (!status) {
    child.kill();
    child.wait();
  }
  out_reader.join();
  err_reader.join();

  if (killed_for_cancel || flag_set(hooks.cancel)) return cancelled();
  // A signal death has no exit code to quote.
  if (timed_out) return fail(ErrorKind::TimedOut, "ffmpeg 异常终止");
  if (abnormal || !status || !status->code) return fail(ErrorKind::ToolFailed, "ffmpeg 异常终止");
  if (*status->code != 0) {
    return fail(ErrorKind::ToolFailed, "ffmpeg 退出码 " + std::to_string(*status->code) + ": " +
                stderr_summary(error_text));
  }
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
  std::vector<std::string> lines = split(error_text, '\n');
  for (const std::string& line : lines) {
    for (std::string_view cause : kCauses) {
      if (contains(line, cause)) return cut_utf8(trim(line), 300);
    }
  }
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
  if (row >= 0) {
    hooks.on_progress = [ctx, row](double fraction) {
      emit_progress(ctx, static_cast<std::uint64_t>(row), fraction);
    };
  }
  hooks.on_log = [](const std::string& line) { job_log_hook(line); };
  return hooks;
}

}  // namespace lm
