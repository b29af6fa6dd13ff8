#pragma once
// A child process with stdin from the null device, both output streams piped, an argument
// list (never a command line), every other descriptor closed on exec, and no life beyond
// ours. Terminating kills its whole process group.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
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
};

struct RunOutcome {
  RunEnd end = RunEnd::Exited;
  ExitStatus status;  // for a killed child, the status the kill left
};

// Runs the child to its end on the calling thread, which also runs every callback; waits on
// the child and its pipes rather than sleeping between looks. The child never outlives the
// call. Error: the OS error text when it cannot be started.
Result<RunOutcome> run_process(const RunOptions& options);

// Owns one readable pipe end.
class PipeReader {
 public:
  PipeReader() = default;
  explicit PipeReader(int fd) : fd_(fd) {}
  PipeReader(PipeReader&& other) noexcept;
  PipeReader& operator=(PipeReader&& other) noexcept;
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader();

  // Blocks; returns bytes read, 0 at end of stream, -1 on error.
  long read(char* buffer, std::size_t size);
  // Reads everything to end of stream.
  std::string read_all();

 private:
  int fd_ = -1;
};

// Not thread-safe: one thread owns a Child. The child is killed when the thread that spawned
// it ends (Linux), so spawn it on the thread that waits for it.
class Child {
 public:
  // Error: the OS error text (exec failures are carried back from the child).
  static Result<Child> spawn(const Command& command);

  Child(Child&& other) noexcept;
  Child& operator=(Child&& other) noexcept;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  // Kills and reaps a child still running.
  ~Child();

  PipeReader take_stdout();
  PipeReader take_stderr();

  // Non-blocking poll: the exit status once ended; an error when polling fails.
  Result<std::optional<ExitStatus>> try_wait();
  ExitStatus wait();
  // SIGKILL to the child's process group (idempotent).
  void kill();
  int pid() const { return pid_; }

 private:
  Child() = default;
  int pid_ = -1;
  bool reaped_ = true;
  PipeReader out_;
  PipeReader err_;
};

// Kills every child that has not been reaped yet (each whole process group) and makes every
// later spawn fail at once, so that whatever waits on a child (a command on the task pool, a
// job) returns without waiting for the child's time limit. For the end of the program; it
// cannot be undone. Thread-safe.
void end_all_children();

}  // namespace lm::platform
