#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <set>
#include <utility>

#include "platform/posix/exec_support.h"

namespace lm::platform {

namespace {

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

}  // namespace

PipeReader::PipeReader(PipeReader&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

PipeReader& PipeReader::operator=(PipeReader&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

PipeReader::~PipeReader() {
  if (fd_ >= 0) ::close(fd_);
}

long PipeReader::read(char* buffer, std::size_t size) {
  if (fd_ < 0) return -1;
  while (true) {
    ssize_t n = ::read(fd_, buffer, size);
    if (n < 0 && errno == EINTR) continue;
    return static_cast<long>(n);
  }
}

std::string PipeReader::read_all() {
  std::string all;
  char buffer[8192];
  long n;
  while ((n = read(buffer, sizeof buffer)) > 0) all.append(buffer, static_cast<std::size_t>(n));
  return all;
}

Result<Child> Child::spawn(const Command& command) {
  (void)kSigpipeIgnored;
  using posix::Fd;
  using posix::Pipe;
  int error = 0;
  Fd null_in(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  if (null_in.get() < 0) return fail(ErrorKind::SpawnFailed, posix::os_error(errno));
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
    // Own process group, so the terminal's Ctrl-C reaches only us and kill() reaches the
    // child's helpers too; death with the spawning thread, checked against a parent that
    // died before the request took hold.
    ::setpgid(0, 0);
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0) {
      posix::report_exec_failure(exec_error.write.get(), errno);
    }
    if (::getppid() != parent) ::_exit(127);  // nobody is left to read a report
    posix::reset_child_state();
    if (::dup2(null_in.get(), 0) < 0 || ::dup2(out.write.get(), 1) < 0 ||
        ::dup2(err.write.get(), 2) < 0) {
      posix::report_exec_failure(exec_error.write.get(), errno);
    }
    posix::report_exec_failure(exec_error.write.get(), plan.exec());
  }

  out.write.reset();
  err.write.reset();
  exec_error.write.reset();
  Child child;
  child.pid_ = pid;
  child.reaped_ = false;
  child.out_ = PipeReader(out.read.release());
  child.err_ = PipeReader(err.read.release());
  const bool allowed = register_child(pid);
  if (int failure = posix::read_exec_failure(exec_error.read.get()); failure != 0) {
    child.wait();
    return fail(ErrorKind::SpawnFailed, posix::os_error(failure));
  }
  if (!allowed) {
    child.wait();
    return fail(ErrorKind::SpawnFailed, posix::os_error(ECANCELED));
  }
  return child;
}

Child::Child(Child&& other) noexcept
    : pid_(std::exchange(other.pid_, -1)),
      reaped_(std::exchange(other.reaped_, true)),
      out_(std::move(other.out_)),
      err_(std::move(other.err_)) {}

Child& Child::operator=(Child&& other) noexcept {
  if (this != &other) {
    if (!reaped_) {
      kill();
      wait();
    }
    pid_ = std::exchange(other.pid_, -1);
    reaped_ = std::exchange(other.reaped_, true);
    out_ = std::move(other.out_);
    err_ = std::move(other.err_);
  }
  return *this;
}

Child::~Child() {
  if (!reaped_) {
    kill();
    wait();
  }
}

PipeReader Child::take_stdout() { return std::move(out_); }
PipeReader Child::take_stderr() { return std::move(err_); }

// The exit is first observed without reaping: while the leader is an unreaped zombie its
// pid cannot be reused, so the group kill that follows can only reach the child's own
// leftovers (which would otherwise hold our pipes open), never a stranger.
Result<std::optional<ExitStatus>> Child::try_wait() {
  if (reaped_) return fail(ErrorKind::Io, posix::os_error(ECHILD));
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
    if (errno != EINTR) return fail(ErrorKind::Io, posix::os_error(errno));
  }
  if (info.si_pid == 0) return std::optional<ExitStatus>{};
  return std::optional<ExitStatus>{wait()};
}

ExitStatus Child::wait() {
  if (reaped_) return ExitStatus{};
  siginfo_t info{};
  int observed;
  while ((observed = ::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT)) != 0 &&
         errno == EINTR) {
  }
  if (observed == 0) ::kill(-pid_, SIGKILL);
  forget_child(pid_);
  int status = 0;
  pid_t got;
  while ((got = ::waitpid(pid_, &status, 0)) < 0 && errno == EINTR) {
  }
  reaped_ = true;
  if (got != pid_) return ExitStatus{};
  return decode_status(status);
}

void end_all_children() {
  LiveChildren& live = live_children();
  std::lock_guard lock(live.mutex);
  live.ending = true;
  for (const pid_t pid : live.pids) {
    if (::kill(-pid, SIGKILL) != 0) ::kill(pid, SIGKILL);
  }
}

void Child::kill() {
  if (reaped_) return;
  if (::kill(-pid_, SIGKILL) != 0) ::kill(pid_, SIGKILL);
}

}  // namespace lm::platform
