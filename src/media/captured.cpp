/*
 * Runs a child process to its end and gathers both output streams as raw bytes. Decoding waits
 * until the end, so a character split between two reads is still decoded whole.
 */
#include "media/captured.h"

#include "core/text.h"
#include "platform/platform.h"

namespace lm {

Result<Captured> run_captured(const platform::Command& command, std::chrono::milliseconds limit,
                              const std::atomic<bool>* cancel) {
  std::string out_bytes, err_bytes;
  platform::RunOptions options;
  options.command = command;
  options.time_limit = limit;
  options.cancel = cancel;
  options.on_stdout = [&](std::string_view bytes) { out_bytes.append(bytes); };
  options.on_stderr = [&](std::string_view bytes) { err_bytes.append(bytes); };
  Result<platform::RunOutcome> ran = platform::run_process(options);
  if (!ran) return fail(ErrorKind::SpawnFailed, ran.error().text);

  Captured result;
  result.exit_code = ran->status.code;
  result.timed_out = ran->end == platform::RunEnd::TimedOut;
  result.cancelled = ran->end == platform::RunEnd::Cancelled;
  // A code is kept only when the process ended by itself, so a killed run cannot pass for one that
  // exited with 0.
  if (ran->end != platform::RunEnd::Exited) result.exit_code.reset();
  result.out = decode_tool_output(out_bytes);
  result.err = decode_tool_output(err_bytes);
  return result;
}

// UTF-8 goes first because its strict form seldom matches text of another encoding by accident;
// the last step accepts any bytes, so there is always a result.
std::string decode_tool_output(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  if (std::optional<std::string> local = platform::decode_local_codepage(bytes)) return *local;
  return lossy_utf8(bytes);
}

}  // namespace lm
