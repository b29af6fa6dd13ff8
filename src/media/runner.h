#pragma once
// Every encode is one run_ffmpeg call: fixed argument prefix, progress from -progress,
// cancellation through the job's flag, a hard time limit, one line of error text.
#include <chrono>
#include <cstdint>
#include <span>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/job.h"
#include "core/result.h"
#include "platform/process.h"

namespace lm {

using Command = platform::Command;

// A child-process description for a program; arguments are appended one by one.
Command hidden_command(std::string program);

struct RunHooks {
  CancelFlag cancel;                                // may be null
  std::function<void(double)> on_progress;          // fraction 0..1
  std::function<void(const std::string&)> on_log;   // the LUMERRA_DEBUG diagnostic line
  // The bytes of ffmpeg's standard input ("-i pipe:0"), as platform::RunOptions::stdin_source
  // takes them; unset: none.
  std::function<std::span<const std::uint8_t>()> input;
  // Every line ffmpeg writes to its standard error, as it comes (a measuring filter's report).
  std::function<void(std::string_view)> on_error_line;
};

inline constexpr std::chrono::seconds kFfmpegTimeLimit{21600};

// total_seconds > 0 switches progress on. Errors: SpawnFailed "无法启动 ffmpeg: …" (the cancel
// flag set by then makes it Cancelled); Cancelled when the flag stopped the run, even if
// ffmpeg managed to exit 0; TimedOut "ffmpeg 异常终止" past the time limit; ToolFailed
// "ffmpeg 异常终止" (killed by a signal) or "ffmpeg 退出码 N: summary". The child never
// outlives the call.
Status run_ffmpeg(const std::string& ffmpeg, const std::vector<std::string>& args,
                  double total_seconds, const RunHooks& hooks,
                  std::chrono::milliseconds time_limit = kFfmpegTimeLimit);

// The one line of error output quoted in failure messages, paths without their "file:".
std::string stderr_summary(std::string_view error_text);

// Hooks for a rendering step of a job: cancel flag, progress on the row (when row >= 0),
// diagnostic line through job_log_hook.
RunHooks job_hooks(const JobContext& ctx, long long row = -1);

}  // namespace lm
