/*
 * Wraps a POSIX descriptor in a File that owns it: the open functions return a File or the
 * system's error text, and handle_ holds the descriptor, or -1 once it has been moved away or
 * closed. Descriptors are opened close-on-exec, so programs started later do not inherit them.
 * Errors on closing surface only through close(), because the destructor drops them.
 */
#include "platform/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "platform/platform.h"

namespace lm::platform {

Result<File> File::open_read(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(ErrorKind::Io, error_text(errno));
  return File(fd);
}

Result<File> File::create(const std::string& path, Kind kind) {
  const mode_t mode = kind == Kind::Program ? 0755 : 0644;
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail(ErrorKind::Io, error_text(errno));
  // File owns the descriptor before fchmod runs, so the early return below closes it.
  File file(fd);
  // The umask may have taken the execute bits away, and an emptied old file keeps its mode.
  if (kind == Kind::Program && ::fchmod(fd, 0755) != 0) return fail(ErrorKind::Io, error_text(errno));
  return file;
}

Result<File> File::create_new(const std::string& path, Kind kind) {
  // O_EXCL fails with EEXIST on an existing name, even a dangling link, so unlike create this
  // never empties a file.
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail(ErrorKind::Io, error_text(errno));
  File file(fd);
  // The umask decides nothing about a program's execute bits.
  if (kind == Kind::Program && ::fchmod(fd, 0755) != 0) return fail(ErrorKind::Io, error_text(errno));
  return file;
}

Result<File> File::create_private(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return fail(error_text(errno));
  return File(fd);
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, -1)) {}

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    if (handle_ >= 0) ::close(static_cast<int>(handle_));
    handle_ = std::exchange(other.handle_, -1);
  }
  return *this;
}

File::~File() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

Result<std::size_t> File::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(static_cast<int>(handle_), buffer, size);
    // 0 means end of file, and a count below size is no error; callers wanting more must call
    // again.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return fail(ErrorKind::Io, error_text(errno));
  }
}

Status File::write_all(const char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(static_cast<int>(handle_), data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(ErrorKind::Io, error_text(errno));
    }
    // A write may take only part: of 10 bytes with 6 accepted, data moves on by 6 and size drops
    // to 4 for the next round.
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return {};
}

Result<std::uint64_t> File::regular_size() const {
  struct stat st {};
  if (::fstat(static_cast<int>(handle_), &st) != 0) return fail(ErrorKind::Io, error_text(errno));
  if (!S_ISREG(st.st_mode)) return fail(ErrorKind::Io, error_text(EINVAL));
  return static_cast<std::uint64_t>(st.st_size);
}

Status File::close() {
  // The handle is cleared first, so a second close or the destructor finds -1 and does nothing.
  const int fd = static_cast<int>(std::exchange(handle_, -1));
  // A close interrupted by a signal has still released the descriptor on Linux: never retry.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return fail(ErrorKind::Io, error_text(errno));
  return {};
}

}  // namespace lm::platform
