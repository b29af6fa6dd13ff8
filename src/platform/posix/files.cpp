/*
 * Creates, copies, moves, inspects and deletes files by path, with advisory flock locks marking
 * files that a running process still holds. OwnedFile and FileLock both get their descriptor from
 * create_locked and keep it open, since the lock lasts as long as that descriptor; is_locked is
 * the matching probe from outside. An OwnedFile is created under a random name, filled by
 * fill_from, and then either discarded or left in place, for instance to be renamed by
 * move_no_replace. Destroying either object releases the lock but leaves the file on disk.
 */
#include "platform/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <stdio.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <utility>

#include "platform/common/random_name.h"
#include "platform/platform.h"

namespace lm::platform {
namespace {

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

void close_fd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// copy_file_range may refuse a pair of files (old kernels, some file systems) before it has
// written anything; then the bytes go through user space.
int copy_bytes(int in, int out) {
  bool kernel_copy = true;
  char buf[1 << 16];
  for (;;) {
    if (kernel_copy) {
      const ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n > 0) continue;
      if (n == 0) return 0;
      if (errno == EINTR) continue;
      if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) return errno;
      kernel_copy = false;
      continue;
    }
    const ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) return 0;
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A write may be partial: if 65536 bytes were read and 40000 written, the next round sends the
    // remaining 25536 from buf + 40000.
    for (ssize_t done = 0; done < n;) {
      const ssize_t w = ::write(out, buf + done, static_cast<std::size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) return errno;
      done += w;
    }
  }
}

// Creates a new file at path, already locked when its name appears: made unnamed (O_TMPFILE),
// locked, then linked in, so nobody can see it unlocked and take it for a dead run's file.
// File systems without unnamed files get O_EXCL, with a short unlocked moment. Never opens
// an existing name or follows a link. Answers the handle, or -1 with errno set.
int create_locked(const std::string& path, mode_t mode) {
  // A bare name such as "a.tmp" has an empty parent, and open("") would fail, so the current
  // folder is named explicitly.
  const std::string parent = std::filesystem::path(path).parent_path().string();
  const std::string folder = parent.empty() ? std::string(".") : parent;
  const int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, mode);
  if (fd >= 0) {
    ::flock(fd, LOCK_EX | LOCK_NB);
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    // The entry under /proc/self/fd is a link to the unnamed file; AT_SYMLINK_FOLLOW makes linkat
    // name that file and not the link itself. An existing path fails with EEXIST, which
    // OwnedFile::create relies on to try another name.
    if (::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0) return fd;
    const int code = errno;
    ::close(fd);
    // close may overwrite errno, and callers read the reason from there.
    errno = code;
    // ENOENT is ambiguous: the target folder may be gone, or /proc may not be mounted. Only in the
    // second case is the named creation below worth trying.
    if (code != ENOENT || ::access("/proc/self/fd", F_OK) == 0) return -1;
  } else if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL) {
    return -1;
  }
  const int made = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
  if (made >= 0) ::flock(made, LOCK_EX | LOCK_NB);
  return made;
}

}  // namespace

Result<OwnedFile> OwnedFile::create(const std::string& folder, const std::string& prefix,
                                    const std::string& suffix) {
  // O_EXCL with O_NOFOLLOW: a name someone planted (a file or a link) is never opened.
  for (int attempt = 0;; ++attempt) {
    const std::string path = (std::filesystem::path(folder) / (prefix + random_name_part() + suffix)).string();
    const int fd = create_locked(path, 0644);
    if (fd >= 0) return OwnedFile(fd, path);
    // Only a taken name is worth another random one. Attempts run from 0 to 15, so the sixteenth
    // collision is reported as the error.
    if (errno != EEXIST || attempt == 15) return fail(ErrorKind::Io, error_text(errno));
  }
}

OwnedFile::OwnedFile(OwnedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

OwnedFile& OwnedFile::operator=(OwnedFile&& other) noexcept {
  if (this != &other) {
    // Closing the old descriptor gives up its lock; the old file itself stays on disk.
    close_fd(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

OwnedFile::~OwnedFile() { close_fd(fd_); }

Status OwnedFile::fill_from(const std::string& source) {
  const Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (in.get() < 0) return fail(ErrorKind::Io, error_text(errno));
  if (fd_ < 0) return fail(ErrorKind::Io, error_text(EBADF));
  // A clone shares the source's data blocks instead of copying them, so on file systems that offer
  // it even a large file is filled at once.
  if (::ioctl(fd_, FICLONE, in.get()) == 0) return {};
  // No clone here (another file system, or none offered): a real copy, started afresh.
  if (::ftruncate(fd_, 0) != 0) return fail(ErrorKind::Io, error_text(errno));
  if (const int code = copy_bytes(in.get(), fd_); code != 0) return fail(ErrorKind::Io, error_text(code));
  // EINVAL means this kind of file cannot be synced, which is no failure of the copy.
  if (::fdatasync(fd_) != 0 && errno != EINVAL) return fail(ErrorKind::Io, error_text(errno));
  return {};
}

void OwnedFile::discard() {
  if (fd_ < 0) return;
  // Only our own file: the name may since have been moved into place or taken by another.
  struct stat mine {}, there {};
  // Device and inode together identify a file. Our descriptor stays open until after the
  // comparison, so the inode number cannot have been reused for a different file. lstat makes a
  // link at the name count as itself, not as its target.
  if (::fstat(fd_, &mine) == 0 && ::lstat(path_.c_str(), &there) == 0 &&
      mine.st_dev == there.st_dev && mine.st_ino == there.st_ino) {
    ::unlink(path_.c_str());
  }
  close_fd(fd_);
}

MoveResult move_no_replace(const std::string& from, const std::string& to) {
  // The check for an existing target and the rename are one atomic step, so no other process can
  // slip a file in between.
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
    return {MoveOutcome::Moved, 0};
  if (errno == EEXIST) return {MoveOutcome::NameTaken, EEXIST};
  // File systems without the flag (EINVAL) still offer link(2), which never replaces.
  if (errno != EINVAL && errno != ENOSYS) return {MoveOutcome::Failed, errno};
  // link followed by unlink is two steps: for a moment both names refer to the same file, but the
  // target is never overwritten.
  if (::link(from.c_str(), to.c_str()) != 0) {
    if (errno == EEXIST) return {MoveOutcome::NameTaken, EEXIST};
    return {MoveOutcome::Failed, errno};
  }
  ::unlink(from.c_str());
  return {MoveOutcome::Moved, 0};
}

std::size_t max_name_bytes(const std::string& folder) {
  errno = 0;
  const long limit = ::pathconf(folder.c_str(), _PC_NAME_MAX);
  // pathconf answers -1 both for an error and for no fixed limit; 255 stands in for either.
  return limit > 0 ? static_cast<std::size_t>(limit) : 255;
}

namespace {
constexpr const char* kNoteName = "user.lumerra";
bool no_notes_here(int code) { return code == ENOTSUP || code == EOPNOTSUPP || code == ENOSYS; }
}  // namespace

// True when stored, replacing an earlier note; false when the file system has no such attributes,
// so callers can tell that from a real error. A link is not followed.
Result<bool> write_file_note(const std::string& path, const std::string& text) {
  if (::lsetxattr(path.c_str(), kNoteName, text.data(), text.size(), 0) == 0) return true;
  if (no_notes_here(errno)) return false;
  return fail(ErrorKind::Io, error_text(errno));
}

FileNote read_file_note(const std::string& path) {
  char buf[256];
  const ssize_t n = ::lgetxattr(path.c_str(), kNoteName, buf, sizeof buf);
  if (n >= 0) return {NoteState::Present, std::string(buf, static_cast<std::size_t>(n))};
  return {no_notes_here(errno) ? NoteState::Unsupported : NoteState::Absent, {}};
}

PathCheck check_path(const std::string& path) {
  struct stat st {};
  // lstat makes a dangling link count as Present, since its name is taken.
  if (::lstat(path.c_str(), &st) == 0) return {PathState::Present, 0};
  if (errno == ENOENT) return {PathState::Missing, 0};
  // Errors such as a denied folder say nothing about whether the name exists, so they must not
  // pass for Missing.
  return {PathState::Unknown, errno};
}

Result<FileLock> FileLock::acquire(const std::string& path) {
  const int fd = create_locked(path, 0600);
  if (fd < 0) return fail(ErrorKind::Io, error_text(errno));
  return FileLock(fd);
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    close_fd(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() { close_fd(fd_); }

// Leans towards true: whatever cannot be opened or examined, or is no regular file, counts as
// locked, and only a missing name or a lock we could take ourselves gives false. flock belongs to
// each separate open, so a lock held by this same process is noticed too.
bool is_locked(const std::string& path) {
  // O_NONBLOCK keeps the open from hanging if the name turns out to be a FIFO.
  const Fd fd(::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK));
  if (fd.get() < 0) return errno != ENOENT;
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return true;
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) return true;
  ::flock(fd.get(), LOCK_UN);
  return false;
}

std::expected<FileFacts, int> file_facts(const std::string& path, bool follow_links) {
  struct stat st {};
  const int done = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (done != 0) return std::unexpected(errno);
  FileFacts facts;
  facts.type = S_ISREG(st.st_mode) ? FileType::Regular
               : S_ISDIR(st.st_mode) ? FileType::Folder
                                     : FileType::Other;
  facts.size = static_cast<std::uint64_t>(st.st_size);
  // Widened before multiplying: 2 s and 5 ns become 2000000005.
  facts.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec;
  facts.device = static_cast<std::uint64_t>(st.st_dev);
  facts.inode = static_cast<std::uint64_t>(st.st_ino);
  return facts;
}

void take_folder_access(const std::string&) {}

Result<std::vector<std::string>> folder_names(const std::string& folder) {
  DIR* dir = ::opendir(folder.c_str());
  if (!dir) return fail(error_text(errno));
  std::vector<std::string> names;
  // readdir returns null both at the end and on an error; only errno tells them apart, so it is
  // cleared first and saved before closedir can change it.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  const int error = errno;
  ::closedir(dir);
  if (error != 0) return fail(error_text(error));
  return names;
}

void remove_tree(const std::string& path) {
  // The standard library looks at each entry with lstat here: a link is removed, not entered.
  std::error_code ignored;
  std::filesystem::remove_all(path, ignored);
}

Status write_private_file(const std::string& path, const std::string& bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  // Returning here, before the cleanup below, leaves a file that already had this name untouched.
  if (fd < 0) return fail(error_text(errno));
  int error = 0;
  for (std::size_t done = 0; done < bytes.size() && error == 0;) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) error = errno;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  // Some file systems report a failed write only at close; an earlier error keeps precedence
  // because it is the cause.
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error != 0) {
    ::unlink(path.c_str());  // our own file: nothing half-written stays
    return fail(error_text(error));
  }
  return {};
}

}  // namespace lm::platform
