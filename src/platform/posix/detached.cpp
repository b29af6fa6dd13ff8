// Detached launches (file manager, browser, a new program version): none of the ties of a
// waited-for child. The program gets its own session and the null device for its streams,
// and a double fork hands it to init so it never becomes our zombie.
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/posix/exec_support.h"

namespace lm::platform {

Status launch_detached(const std::string& program, const std::vector<std::string>& args) {
  using posix::Fd;
  int error = 0;
  Fd null_dev(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null_dev.get() < 0) return fail(ErrorKind::SpawnFailed, posix::os_error(errno));
  posix::Pipe exec_error;
  if (!posix::make_pipe(exec_error, error)) return fail(ErrorKind::SpawnFailed, posix::os_error(error));
  const posix::ExecPlan plan(program, args);

  pid_t middle = ::fork();
  if (middle < 0) return fail(ErrorKind::SpawnFailed, posix::os_error(errno));
  if (middle == 0) {
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild < 0) posix::report_exec_failure(exec_error.write.get(), errno);
    if (grandchild > 0) ::_exit(0);
    posix::reset_child_state();
    for (int target = 0; target <= 2; ++target) {
      if (::dup2(null_dev.get(), target) < 0) {
        posix::report_exec_failure(exec_error.write.get(), errno);
      }
    }
    posix::report_exec_failure(exec_error.write.get(), plan.exec());
  }

  exec_error.write.reset();
  int status = 0;
  while (::waitpid(middle, &status, 0) < 0 && errno == EINTR) {
  }
  // End of stream without an errno: the program is running on its own.
  if (int failure = posix::read_exec_failure(exec_error.read.get()); failure != 0) {
    return fail(ErrorKind::SpawnFailed, posix::os_error(failure));
  }
  return {};
}

}  // namespace lm::platform
