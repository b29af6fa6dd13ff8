/*
 * Fills a string with n bytes from the kernel's random source, looping because getrandom may
 * deliver fewer than asked or be interrupted by a signal.
 */
#include <sys/random.h>

#include <cerrno>

#include "platform/platform.h"

namespace lm::platform {

Result<std::string> random_bytes(std::size_t n) {
  std::string out(n, '\0');
  std::size_t filled = 0;
  while (filled < n) {
    const ssize_t got = ::getrandom(out.data() + filled, n - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(ErrorKind::Io, error_text(errno));
    }
    filled += static_cast<std::size_t>(got);
  }
  return out;
}

}  // namespace lm::platform
