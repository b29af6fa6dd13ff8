// Detached launches (file manager, browser, a new program version): none of the ties of a
// waited-for child. The program gets its own session and the null device for its streams,
// and a double fork hands it to init so it never becomes our zombie. A watched launch lets
// the middle process wait a moment first, so an opener that gives up at once is heard.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <time.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>

#include "platform/platform.h"
#include "platform/posix/exec_support.h"

namespace lm::platform {

namespace {

// What the middle process reports when the program outlived the watch.
constexpr int kStillRunning = -1;

std::int64_t monotonic_ms() noexcept {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// In the middle process: waits up to watch_ms for the program, then reports its exit code
// (128 + signal for a signal death) or kStillRunning, and ends. Async-signal-safe only.
[[noreturn]] void watch_program(pid_t program, int watch_ms, int report_pipe) noexcept {
  const std::int64_t deadline = monotonic_ms() + watch_ms;
  int outcome = kStillRunning;
  for (;;) {
    int status = 0;
    const pid_t ended = ::waitpid(program, &status, WNOHANG);
    if (ended == program) {
      outcome = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      break;
    }
    if ((ended < 0 && errno != EINTR) || monotonic_ms() >= deadline) break;
    const timespec pause{0, 20 * 1000 * 1000};
    ::nanosleep(&pause, nullptr);
  }
  const char* bytes = reinterpret_cast<const char*>(&outcome);
  std::size_t done = 0;
  while (done < sizeof outcome) {
    const ssize_t n = ::write(report_pipe, bytes + done, sizeof outcome - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::_exit(0);
}

// The double fork of both launches; watch_ms 0 hands the program to init at once.
Result<int> launch(const std::string& program, const std::vector<std::string>& args, int watch_ms) {
  using posix::Fd;
  int error = 0;
  Fd null_dev(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null_dev.get() < 0) return fail(ErrorKind::SpawnFailed, posix::os_error(errno));
  posix::Pipe exec_error;
  if (!posix::make_pipe(exec_error, error)) return fail(ErrorKind::SpawnFailed, posix::os_error(error));
  posix::Pipe report;
  if (!posix::make_pipe(report, error)) return fail(ErrorKind::SpawnFailed, posix::os_error(error));
  const posix::ExecPlan plan(program, args);

  pid_t middle = ::fork();
  if (middle < 0) return fail(ErrorKind::SpawnFailed, posix::os_error(errno));
  if (middle == 0) {
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild < 0) posix::report_exec_failure(exec_error.write.get(), errno);
    if (grandchild > 0) {
      // Only the program may hold the exec-error pipe open, or its end would never be seen.
      ::close(exec_error.write.get());
      if (watch_ms > 0) watch_program(grandchild, watch_ms, report.write.get());
      ::_exit(0);
    }
    posix::reset_child_state();
    for (int target = 0; target <= 2; ++target) {
      if (::dup2(null_dev.get(), target) < 0) {
        posix::report_exec_failure(exec_error.write.get(), errno);
      }
    }
    posix::report_exec_failure(exec_error.write.get(), plan.exec());
  }

  exec_error.write.reset();
  report.write.reset();
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // End of stream without an errno: the program is running on its own.
  if (int failure = posix::read_exec_failure(exec_error.read.get()); failure != 0) {
    return fail(ErrorKind::SpawnFailed, posix::os_error(failure));
  }
  int outcome = kStillRunning;
  if (watch_ms > 0 && ::read(report.read.get(), &outcome, sizeof outcome) != sizeof outcome) outcome = kStillRunning;
  return outcome;
}

}  // namespace

Status launch_detached(const std::string& program, const std::vector<std::string>& args) {
  auto launched = launch(program, args, 0);
  if (!launched) return fail(launched.error());
  return {};
}

Result<std::optional<int>> posix::launch_watched(const std::string& program,
                                                 const std::vector<std::string>& args,
                                                 std::chrono::milliseconds watch) {
  auto launched = launch(program, args, static_cast<int>(std::max<std::int64_t>(watch.count(), 1)));
  if (!launched) return fail(launched.error());
  if (*launched == kStillRunning) return std::nullopt;
  return *launched;
}

}  // namespace lm::platform
