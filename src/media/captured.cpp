#include "media/captured.h"

#include <system_error>
#include <thread>

#include "core/text.h"
#include "platform/platform.h"

namespace lm {

namespace {
constexpr std::chrono::milliseconds kPollInterval{20};
}  // namespace

Result<Captured> run_captured(const platform::Command& command, std::chrono::milliseconds limit) {
  Result<platform::Child> spawned = platform::Child::spawn(command);
  if (!spawned) return fail(ErrorKind::SpawnFailed, spawned.error().text);
  platform::Child& child = *spawned;

  std::string out_bytes, err_bytes;
  std::jthread out_reader, err_reader;
  try {
    out_reader =
        std::jthread([&, pipe = child.take_stdout()]() mutable { out_bytes = pipe.read_all(); });
    err_reader =
        std::jthread([&, pipe = child.take_stderr()]() mutable { err_bytes = pipe.read_all(); });
  } catch (const std::system_error& e) {
    child.kill();
    child.wait();
    return fail(ErrorKind::SpawnFailed, e.what());
  }

  Captured result;
  const auto started = std::chrono::steady_clock::now();
  while (true) {
    Result<std::optional<platform::ExitStatus>> polled = child.try_wait();
    if (!polled) {
      child.kill();
      child.wait();
      break;
    }
    if (*polled) {
      result.exit_code = (*polled)->code;
      break;
    }
    if (std::chrono::steady_clock::now() - started > limit) {
      child.kill();
      child.wait();
      result.timed_out = true;
      break;
    }
    std::this_thread::sleep_for(kPollInterval);
  }
  // Whatever was written before a time-out is kept: the readers run to end of stream.
  out_reader.join();
  err_reader.join();
  result.out = decode_tool_output(out_bytes);
  result.err = decode_tool_output(err_bytes);
  return result;
}

std::string decode_tool_output(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  if (std::optional<std::string> local = platform::decode_local_codepage(bytes)) return *local;
  return lossy_utf8(bytes);
}

}  // namespace lm
