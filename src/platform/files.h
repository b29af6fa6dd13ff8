#pragma once
// Files placed where others may look: created under private names that nobody else can have
// opened or planted, moved into place without ever replacing what is there, and locks that
// tell a live run's files from those a killed run left behind.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "core/result.h"

namespace lm::platform {

// A file this process created itself (never one that was there, never through a link) and
// holds locked from the moment its name appears until it is closed. Closing releases the lock; the file stays unless removed.
// Movable, not copyable; used by one thread at a time.
class OwnedFile {
 public:
  // Creates folder/prefix + random + suffix exclusively, readable by others like any file
  // the user makes (mode 0644 less the umask). The error is the system's text.
  static Result<OwnedFile> create(const std::string& folder, const std::string& prefix,
                                  const std::string& suffix);
  OwnedFile(OwnedFile&& other) noexcept;
  OwnedFile& operator=(OwnedFile&& other) noexcept;
  OwnedFile(const OwnedFile&) = delete;
  OwnedFile& operator=(const OwnedFile&) = delete;
  // Closes the handle; the file itself stays.
  ~OwnedFile();

  const std::string& path() const { return path_; }
  // Fills the file with the source's bytes: a copy-on-write clone where the file system
  // offers one, else a plain copy. The error is the first real cause (e.g. "No space left
  // on device").
  Status fill_from(const std::string& source);
  // Deletes the file (when it is still at its path) and closes the handle.
  void discard();

 private:
  OwnedFile(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  int fd_ = -1;
  std::string path_;
};

// The outcome of a move that must not replace anything.
enum class MoveOutcome { Moved, NameTaken, Failed };
struct MoveResult {
  MoveOutcome outcome = MoveOutcome::Failed;
  int code = 0;  // the system error of a failed move
};
// Moves `from` to `to` on one file system, never replacing an existing `to` (not even a
// dangling link): an atomic no-replace rename, else a hard link followed by removing `from`.
// NameTaken when `to` exists; Failed with the error otherwise (EXDEV across file systems).
MoveResult move_no_replace(const std::string& from, const std::string& to);

// Gives a file just moved into a folder the access that folder gives the files made in it. On
// Windows a move keeps the file's own access list: one moved out of the private temporary
// folder would stay the user's alone, and other users of a shared output folder could not
// open it. There its list is replaced by what it inherits in its new folder, unless that
// would leave this user unable to read it. Nothing on Linux, where a file's mode is its own.
// Errors are ignored.
void take_folder_access(const std::string& path);

// The longest file name, in bytes, the folder's file system accepts (255 when unknown).
std::size_t max_name_bytes(const std::string& folder);

// A short text attached to a file's data (Linux: an extended attribute), which follows the
// data through renames and links but not into a copy.
enum class NoteState { Present, Absent, Unsupported };
struct FileNote {
  NoteState state = NoteState::Absent;
  std::string text;
};
// Answers false when the file system keeps no notes; the error is the system's text.
Result<bool> write_file_note(const std::string& path, const std::string& text);
FileNote read_file_note(const std::string& path);

// What is at a path, without following a final link.
enum class PathState { Missing, Present, Unknown };
struct PathCheck {
  PathState state = PathState::Unknown;
  int code = 0;  // the system error when Unknown (e.g. ENAMETOOLONG)
};
PathCheck check_path(const std::string& path);

// Holds an exclusive lock on a new file for the object's life; other processes see it
// through is_locked(). Used to mark a folder as belonging to a live run. The file is never
// seen unlocked while its creator lives.
class FileLock {
 public:
  // Creates the file (it must not exist); the error is the system's text.
  static Result<FileLock> acquire(const std::string& path);
  FileLock(FileLock&& other) noexcept;
  FileLock& operator=(FileLock&& other) noexcept;
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  ~FileLock();

 private:
  explicit FileLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};
// True when a live process holds the file's lock (an OwnedFile or a FileLock). A file that
// cannot be opened counts as locked, so nothing is ever removed on a guess.
bool is_locked(const std::string& path);

// A file's kind, size, modification time and identity, as the caches key on them.
enum class FileType { Regular, Folder, Other };
struct FileFacts {
  FileType type = FileType::Other;
  std::uint64_t size = 0;
  std::int64_t mtime_ns = 0;  // nanoseconds since 1970
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  bool same_file(const FileFacts& other) const {
    return device == other.device && inode == other.inode;
  }
};

// Links are followed unless follow_links is false; a link itself (on Windows any reparse
// point: symbolic link, junction, mount point) is then FileType::Other. Error: the system's
// error code. Use this rather than std::filesystem's symlink_status, which sees through links
// and junctions on Windows.
std::expected<FileFacts, int> file_facts(const std::string& path, bool follow_links = true);

// The names in a folder, without "." and "..", in the order the system gives them. The error
// is the system's text. In the Windows build std::filesystem's iterator goes through a C
// runtime that, given a path beyond 260 characters, silently lists another folder (the
// working one); this lists the folder it is given or fails.
Result<std::vector<std::string>> folder_names(const std::string& folder);

// Removes a file, a link, or a folder with everything in it. A link (on Windows any reparse
// point) is removed itself and never entered, so nothing outside the tree is touched; unlike
// std::filesystem::remove_all, which walks through a junction on Windows. Errors are ignored.
void remove_tree(const std::string& path);

// Creates a new file readable and writable by the user alone, never through a link and never
// one that was there; writes the bytes and closes it. Error: the system's text (a file that
// could not be written whole is removed).
Status write_private_file(const std::string& path, const std::string& bytes);

}  // namespace lm::platform
