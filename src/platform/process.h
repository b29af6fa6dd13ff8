#pragma once
// A child process with stdin from the null device (or fed by the caller), both output streams
// piped, an argument list (never a command line), every other descriptor closed on exec, and
// no life beyond ours. Killing it kills its whole process group.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace lm::platform {

struct Command {
  std::string program;             // a path, or a bare name looked up on PATH
  std::vector<std::string> args;   // without the program itself
};

struct ExitStatus {
  std::optional<int> code;  // absent when ended by a signal
  int signal = 0;
};

// How a run of run_process ended.
enum class RunEnd { Exited, TimedOut, Cancelled };

struct RunOptions {
  Command command;
  // The child is killed once this much time has passed; zero means no limit.
  std::chrono::milliseconds time_limit{0};
  // The child is killed soon (within some 50 ms) after this becomes true; may be null.
  const std::atomic<bool>* cancel = nullptr;
  // Bytes of each stream as they arrive, in order; the caller cuts lines. May be empty.
  std::function<void(std::string_view)> on_stdout;
  std::function<void(std::string_view)> on_stderr;
  // When set, the child's standard input is a pipe fed from this source instead of the null
  // device: it is asked for the next bytes whenever the pipe can take more, and answers a
  // span that stays valid until its next call; an empty span ends the input (the pipe is
  // closed). It is called from one thread at a time, not always the calling one, and never
  // again once the child has stopped reading (exited, killed, or closed its input): a child
  // that dies mid-stream ends as its exit status says, never with a broken-pipe error.
  std::function<std::span<const std::uint8_t>()> stdin_source;
};

struct RunOutcome {
  RunEnd end = RunEnd::Exited;
  ExitStatus status;  // for a killed child, the status the kill left
  // With a stdin source: how long the source was being asked for bytes while the child had
  // read everything given so far, the time it may have waited for its input. Where the
  // system cannot tell, zero.
  std::chrono::milliseconds input_waited{0};
};

// Runs the child to its end on the calling thread, which also runs the output callbacks; waits
// on the child and its pipes rather than sleeping between looks. The child never outlives the
// call. Error: the OS error text when it cannot be started.
Result<RunOutcome> run_process(const RunOptions& options);

// Kills every child that has not been reaped yet (each whole process group) and makes every
// later spawn fail at once, so that whatever waits on a child (a command on the task pool, a
// job) returns without waiting for the child's time limit. For the end of the program; it
// cannot be undone. Thread-safe.
void end_all_children();

}  // namespace lm::platform
