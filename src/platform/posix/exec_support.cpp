/*
 * Prepares a program start in the parent and completes it in the forked child. ExecPlan builds
 * every string and pointer before fork, so exec() allocates nothing. If exec fails, the child
 * sends the raw errno through a close-on-exec pipe; a successful exec closes that pipe instead, so
 * the parent reads either a whole int or end of stream.
 */
#include "platform/posix/exec_support.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/platform.h"

namespace lm::platform::posix {

Fd& Fd::operator=(Fd&& other) noexcept {
  // Without this check a self-move would close the descriptor and leave the object empty.
  if (this != &other) {
    reset();
    fd_ = other.release();
  }
  return *this;
}

int Fd::release() {
  int fd = fd_;
  fd_ = -1;
  return fd;
}

void Fd::reset() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool make_pipe(Pipe& pipe, int& error) {
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error = errno;
    return false;
  }
  pipe.read = Fd(fds[0]);
  pipe.write = Fd(fds[1]);
  return true;
}

ExecPlan::ExecPlan(const std::string& program, const std::vector<std::string>& args) {
  storage_.reserve(args.size() + 1);
  storage_.push_back(program);
  storage_.insert(storage_.end(), args.begin(), args.end());
  // Pointers are taken once storage_ is full, since growing it would move the strings and leave
  // argv_ dangling.
  for (std::string& s : storage_) argv_.push_back(s.data());
  argv_.push_back(nullptr);

  if (program.empty()) return;  // nothing to run: exec() reports ENOENT
  if (program.find('/') != std::string::npos) {
    candidates_.push_back(program);
    return;
  }
  const char* path = std::getenv("PATH");
  std::string list = path ? path : "/bin:/usr/bin";
  std::size_t start = 0;
  // With PATH "/usr/bin::bin" only /usr/bin/ plus the program becomes a candidate.
  while (true) {
    std::size_t end = list.find(':', start);
    std::string dir =
        list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // An empty or relative entry would name a file below whatever folder we happen to be in.
    if (!dir.empty() && dir.front() == '/') candidates_.push_back(dir + "/" + program);
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

int ExecPlan::exec() const noexcept {
  int result = ENOENT;
  bool denied = false;
  for (const std::string& candidate : candidates_) {
    ::execve(candidate.c_str(), argv_.data(), environ);
    int error = errno;
    // A denied candidate does not end the search: EACCES followed by ENOENT still returns EACCES.
    if (error == EACCES) {
      denied = true;
    } else if (error != ENOENT && error != ENOTDIR && error != ESTALE && error != ENODEV &&
               error != ETIMEDOUT) {
      return error;  // a real failure of an existing file: execvp stops here too
    }
    result = error;
  }
  return denied ? EACCES : result;
}

// Descriptors are marked, not closed, because the error pipe must stay usable until exec succeeds.
void reset_child_state() noexcept {
  struct sigaction dfl;
  std::memset(&dfl, 0, sizeof dfl);
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) {
    if (sig != SIGKILL && sig != SIGSTOP) ::sigaction(sig, &dfl, nullptr);
  }
  sigset_t none;
  ::sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
}

void report_exec_failure(int error_pipe, int error) noexcept {
  const char* bytes = reinterpret_cast<const char*>(&error);
  std::size_t done = 0;
  while (done < sizeof error) {
    ssize_t n = ::write(error_pipe, bytes + done, sizeof error - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::_exit(127);
}

// The parent must close its own write end first, or end of stream never comes and this blocks.
int read_exec_failure(int error_pipe) {
  int error = 0;
  char* bytes = reinterpret_cast<char*>(&error);
  std::size_t done = 0;
  while (done < sizeof error) {
    ssize_t n = ::read(error_pipe, bytes + done, sizeof error - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // Anything short of a whole int, normally zero bytes, counts as a successful exec.
  return done == sizeof error ? error : 0;
}

std::string os_error(int code) { return error_text(code); }

}  // namespace lm::platform::posix
