#include "platform/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <utility>

#include "platform/posix/exec_support.h"

namespace lm::platform {

namespace {

using posix::Fd;
using Clock = std::chrono::steady_clock;

// How often a cancel flag is looked at while nothing else wakes the wait.
constexpr std::chrono::milliseconds kCancelCheck{50};

// A reader whose child has gone must see EPIPE, not die: ignore SIGPIPE once, process-wide.
// Children get the default back before exec (reset_child_state).
const bool kSigpipeIgnored = [] {
  ::signal(SIGPIPE, SIG_IGN);
  return true;
}();

// The children not yet reaped. A pid leaves the set before it is reaped, so a kill sent
// under the lock can only reach our own child or its zombie, never a reused pid.
struct LiveChildren {
  std::mutex mutex;
  std::set<pid_t> pids;  // guarded by mutex
  bool ending = false;   // guarded by mutex
};

LiveChildren& live_children() {
  static LiveChildren live;
  return live;
}

// False when the program is ending: the new child is killed at once.
bool register_child(pid_t pid) {
  LiveChildren& live = live_children();
  std::lock_guard lock(live.mutex);
  if (live.ending) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
    return false;
  }
  live.pids.insert(pid);
  return true;
}

void forget_child(pid_t pid) {
  LiveChildren& live = live_children();
  std::lock_guard lock(live.mutex);
  live.pids.erase(pid);
}

ExitStatus decode_status(int status) {
  ExitStatus result;
  if (WIFEXITED(status)) {
    result.code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    result.signal = WTERMSIG(status);
  }
  return result;
}

// One started child: its pid, both read ends, and a pidfd where the kernel has them. Kills
// and reaps the child when dropped still running (an exception from a callback included).
class RunningChild {
 public:
  RunningChild(pid_t pid, Fd in, Fd out, Fd err)
      : pid_(pid), in_(std::move(in)), out_(std::move(out)), err_(std::move(err)) {
#ifdef SYS_pidfd_open
    pidfd_ = Fd(static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0)));
#endif
  }
  RunningChild(const RunningChild&) = delete;
  RunningChild& operator=(const RunningChild&) = delete;
  ~RunningChild() {
    if (!reaped_) {
      kill();
      reap();
    }
  }

  Fd& in() { return in_; }
  Fd& out() { return out_; }
  Fd& err() { return err_; }
  int pidfd() const { return pidfd_.get(); }

  // SIGKILL to the child's process group (idempotent until reaped).
  void kill() {
    if (reaped_) return;
    if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
  }

  // The exit is first observed without reaping: while the leader is an unreaped zombie its
  // pid cannot be reused, so the group kill that follows can only reach the child's own
  // leftovers (which would otherwise hold our pipes open), never a stranger.
  bool has_ended() {
    if (exited_) return true;
    siginfo_t info{};
    while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno != EINTR) return exited_ = true;  // nothing left to wait for
    }
    if (info.si_pid == 0) return false;
    ::kill(-pid_, SIGKILL);
    return exited_ = true;
  }

  ExitStatus reap() {
    if (reaped_) return ExitStatus{};
    forget_child(pid_);
    int status = 0;
    pid_t got;
    while ((got = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    if (got != pid_) return ExitStatus{};
    return decode_status(status);
  }

 private:
  pid_t pid_;
  Fd in_;  // our end of the child's standard input, when the caller feeds it
  Fd out_;
  Fd err_;
  Fd pidfd_;
  bool exited_ = false;
  bool reaped_ = false;
};

// In the forked child: own process group, so the terminal's Ctrl-C reaches only us and a
// kill reaches the child's helpers too; death with the spawning thread, checked against a
// parent that died before the request took hold.
[[noreturn]] void become_child(const posix::ExecPlan& plan, pid_t parent, int in, int out,
                               int err, int error_pipe) {
  ::setpgid(0, 0);
  if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) posix::report_exec_failure(error_pipe, errno);
  if (::getppid() != parent) ::_exit(127);  // nobody is left to read a report
  posix::reset_child_state();
  if (::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0) {
    posix::report_exec_failure(error_pipe, errno);
  }
  posix::report_exec_failure(error_pipe, plan.exec());
}

// A frame of video is megabytes: a larger pipe lets the child read on while the next one is
// prepared. The kernel's limit for unprivileged processes applies; a refusal only costs speed.
constexpr int kFeedPipeBytes = 1 << 20;

// The child's standard input: the null device, or a pipe whose write end (non-blocking, so
// that the wait loop never blocks on it) stays with us.
bool make_input(bool fed, Fd& child_end, Fd& our_end, int& error) {
  if (!fed) {
    child_end = Fd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    error = errno;
    return child_end.get() >= 0;
  }
  posix::Pipe in;
  if (!posix::make_pipe(in, error)) return false;
  (void)::fcntl(in.write.get(), F_SETPIPE_SZ, kFeedPipeBytes);
  if (::fcntl(in.write.get(), F_SETFL, O_NONBLOCK) != 0) {
    error = errno;
    return false;
  }
  child_end = std::move(in.read);
  our_end = std::move(in.write);
  return true;
}

Result<std::unique_ptr<RunningChild>> spawn(const Command& command, bool fed) {
  (void)kSigpipeIgnored;
  using posix::Pipe;
  int error = 0;
  Fd child_in, our_in;
  if (!make_input(fed, child_in, our_in, error)) return fail(ErrorKind::SpawnFailed, posix::os_error(error));
  Pipe out, err, exec_error;
  if (!posix::make_pipe(out, error) || !posix::make_pipe(err, error) ||
      !posix::make_pipe(exec_error, error)) {
    return fail(ErrorKind::SpawnFailed, posix::os_error(error));
  }
  const posix::ExecPlan plan(command.program, command.args);
  const pid_t parent = ::getpid();

  pid_t pid = ::fork();
  if (pid < 0) return fail(ErrorKind::SpawnFailed, posix::os_error(errno));
  if (pid == 0) {
    become_child(plan, parent, child_in.get(), out.write.get(), err.write.get(),
                 exec_error.write.get());
  }

  child_in.reset();
  out.write.reset();
  err.write.reset();
  exec_error.write.reset();
  auto child = std::make_unique<RunningChild>(pid, std::move(our_in), std::move(out.read),
                                              std::move(err.read));
  const bool allowed = register_child(pid);
  if (int failure = posix::read_exec_failure(exec_error.read.get()); failure != 0) {
    child->reap();
    return fail(ErrorKind::SpawnFailed, posix::os_error(failure));
  }
  if (!allowed) {
    child->reap();
    return fail(ErrorKind::SpawnFailed, posix::os_error(ECANCELED));
  }
  return child;
}

// Reads what one stream has ready and hands it on; closes the stream at its end (or on a
// read error, after which nothing more can come from it).
void drain_ready(Fd& stream, const std::function<void(std::string_view)>& sink) {
  char buffer[16384];
  ssize_t n;
  while ((n = ::read(stream.get(), buffer, sizeof buffer)) < 0 && errno == EINTR) {
  }
  if (n <= 0) {
    stream.reset();
    return;
  }
  if (sink) sink(std::string_view(buffer, static_cast<std::size_t>(n)));
}

// Writes what the child's input can take now, asking the source for more as it goes; closes
// the input at the source's end or when the child no longer reads it (EPIPE and the like).
class Feeder {
 public:
  explicit Feeder(const RunOptions& options) : source_(options.stdin_source) {}

  void write_ready(Fd& in) {
    for (;;) {
      if (pending_.empty()) {
        pending_ = next(in);
        if (pending_.empty()) return in.reset();
      }
      const ssize_t n = ::write(in.get(), pending_.data(), pending_.size());
      if (n > 0) {
        pending_ = pending_.subspan(static_cast<std::size_t>(n));
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else {
        if (n < 0 && errno == EAGAIN) return;
        return in.reset();
      }
    }
  }

  std::chrono::milliseconds waited() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(waited_);
  }

 private:
  // The source's next bytes; the time it takes counts as waiting when the child has read
  // everything so far (an empty pipe).
  std::span<const std::uint8_t> next(const Fd& in) {
    int unread = 0;
    const bool drained = ::ioctl(in.get(), FIONREAD, &unread) == 0 && unread == 0;
    const auto start = Clock::now();
    const auto bytes = source_();
    if (drained) waited_ += Clock::now() - start;
    return bytes;
  }

  const std::function<std::span<const std::uint8_t>()>& source_;
  std::span<const std::uint8_t> pending_;
  Clock::duration waited_{0};
};

// After a kill, what the child wrote before it is still delivered; a stream that is neither
// ended nor ready belongs to a helper that left the process group, and is not waited for.
void keep_what_was_written(RunningChild& child, const RunOptions& options) {
  while (child.out().get() >= 0 || child.err().get() >= 0) {
    pollfd fds[2] = {{child.out().get(), POLLIN, 0}, {child.err().get(), POLLIN, 0}};
    if (::poll(fds, 2, 0) <= 0) break;
    if (fds[0].revents != 0) drain_ready(child.out(), options.on_stdout);
    if (fds[1].revents != 0) drain_ready(child.err(), options.on_stderr);
  }
  child.out().reset();
  child.err().reset();
}

// How long one poll may wait: up to the time limit, and at most kCancelCheck while a cancel
// flag is watched or, without a pidfd, while the child's end must be looked for.
int wait_budget(const RunOptions& options, Clock::time_point deadline, bool short_waits) {
  std::chrono::milliseconds budget{-1};
  if (options.time_limit.count() > 0) {
    budget = std::max(std::chrono::milliseconds(0),
                      std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()));
  }
  if (short_waits) budget = budget.count() < 0 ? kCancelCheck : std::min(budget, kCancelCheck);
  return static_cast<int>(budget.count());
}

// Cancelled or TimedOut when the run must stop now; Exited otherwise.
RunEnd stop_reason(const RunOptions& options, Clock::time_point deadline) {
  if (options.cancel != nullptr && options.cancel->load()) return RunEnd::Cancelled;
  if (options.time_limit.count() > 0 && Clock::now() >= deadline) return RunEnd::TimedOut;
  return RunEnd::Exited;
}

}  // namespace

Result<RunOutcome> run_process(const RunOptions& options) {
  Result<std::unique_ptr<RunningChild>> spawned = spawn(options.command, bool(options.stdin_source));
  if (!spawned) return fail(spawned.error());
  RunningChild& child = **spawned;
  Feeder feeder(options);

  const Clock::time_point deadline = Clock::now() + options.time_limit;
  const bool has_pidfd = child.pidfd() >= 0;
  RunOutcome outcome;
  bool killed = false;
  bool ended = false;
  // Both streams are read to their end: a child must never block on a pipe nobody reads.
  while (!ended || child.out().get() >= 0 || child.err().get() >= 0) {
    if (!killed && (outcome.end = stop_reason(options, deadline)) != RunEnd::Exited) {
      child.kill();
      killed = true;
    }
    // A stopped or ended child reads nothing more.
    if (killed || ended) child.in().reset();
    if (killed && ended) {
      keep_what_was_written(child, options);
      break;
    }
    pollfd fds[4] = {{child.out().get(), POLLIN, 0},
                     {child.err().get(), POLLIN, 0},
                     {ended ? -1 : child.pidfd(), POLLIN, 0},
                     {child.in().get(), POLLOUT, 0}};
    const bool short_waits = options.cancel != nullptr || (!has_pidfd && !ended);
    const int timeout = killed ? (has_pidfd ? -1 : static_cast<int>(kCancelCheck.count()))
                               : wait_budget(options, deadline, short_waits);
    if (::poll(fds, 4, timeout) < 0 && errno != EINTR) {
      child.kill();
      killed = true;
    }
    if (fds[0].revents != 0) drain_ready(child.out(), options.on_stdout);
    if (fds[1].revents != 0) drain_ready(child.err(), options.on_stderr);
    if (fds[3].revents & (POLLERR | POLLHUP | POLLNVAL)) {
      child.in().reset();
    } else if (fds[3].revents & POLLOUT) {
      feeder.write_ready(child.in());
    }
    if (!ended && (!has_pidfd || fds[2].revents != 0)) ended = child.has_ended();
  }
  outcome.status = child.reap();
  outcome.input_waited = feeder.waited();
  return outcome;
}

void end_all_children() {
  LiveChildren& live = live_children();
  std::lock_guard lock(live.mutex);
  live.ending = true;
  for (const pid_t pid : live.pids) {
    if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
  }
}

}  // namespace lm::platform
