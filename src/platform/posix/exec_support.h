#pragma once
// Pieces shared by the two ways this side starts programs (waited-for children and detached
// launches), and the watched launch of the desktop's openers. Everything a forked child calls here is async-signal-safe: the parent prepares
// all memory before fork, because other threads may hold the allocator's locks.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"

namespace lm::platform::posix {

// An owned descriptor, closed on destruction.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(other.release()) {}
  Fd& operator=(Fd&& other) noexcept;
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { reset(); }

  int get() const { return fd_; }
  int release();
  void reset();

 private:
  int fd_ = -1;
};

// Both ends of a close-on-exec pipe; errno text on failure.
struct Pipe {
  Fd read;
  Fd write;
};
bool make_pipe(Pipe& pipe, int& error);

// The argument vector and the exec candidates of one start, prepared before fork.
class ExecPlan {
 public:
  // A program with a slash is used as it is; a bare name is looked up on PATH the way
  // execvp does (no PATH means /bin:/usr/bin), except that empty and relative entries, which
  // would name the working folder, are passed over.
  ExecPlan(const std::string& program, const std::vector<std::string>& args);
  ExecPlan(const ExecPlan&) = delete;
  ExecPlan& operator=(const ExecPlan&) = delete;

  // In the forked child: tries every candidate; returns the errno to report (EACCES wins
  // over ENOENT, as execvp does).
  int exec() const noexcept;

 private:
  std::vector<std::string> storage_;
  std::vector<char*> argv_;
  std::vector<std::string> candidates_;
};

// In the forked child: default signal dispositions and an empty mask (ignored signals and
// blocked masks survive exec), every descriptor above 2 marked close-on-exec, so a descriptor
// some library opened without the flag never reaches the program.
void reset_child_state() noexcept;

// In the forked child: reports errno through the pipe and ends the child.
[[noreturn]] void report_exec_failure(int error_pipe, int error) noexcept;

// In the parent: reads the child's errno from the exec-error pipe; 0 when exec succeeded.
int read_exec_failure(int error_pipe);

// errno as text.
std::string os_error(int code);

// Starts a program detached, as launch_detached does, and watches it for up to `watch`:
// its exit code when it ended by then (128 + the signal for a signal death), nothing when it
// is still running (it goes on by itself). Errors: the start's system error.
Result<std::optional<int>> launch_watched(const std::string& program, const std::vector<std::string>& args,
                                          std::chrono::milliseconds watch);

}  // namespace lm::platform::posix
