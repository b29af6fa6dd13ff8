/*
 * Writes a whole buffer to a file descriptor, carrying on after partial writes and after calls
 * interrupted by a signal.
 */
#include "net/fd_io.h"

#include <cerrno>

#include "platform/platform.h"

namespace lm {

Status write_all(int fd, const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(platform::error_text(errno));
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace lm
