#pragma once
// Files read and written through the operating system's own handles: ownership, reads and
// writes that finish, and errors as the system's text. Used where a download, a digest or a
// program copy needs more control than a stream gives.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/result.h"

namespace lm::platform {

class File {
 public:
  // What a created file is for: a program must be runnable by its user.
  enum class Kind { Data, Program };

  static Result<File> open_read(const std::string& path);
  // Creates the file, or empties an existing one.
  static Result<File> create(const std::string& path, Kind kind = Kind::Data);
  // Creates a file that must not exist yet, not even as a link (a name someone may plant).
  static Result<File> create_new(const std::string& path, Kind kind = Kind::Data);
  // As create_new, for this user's eyes only (mode 0600; on Windows an access list with only
  // the user, the system and the administrators).
  static Result<File> create_private(const std::string& path);

  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  // Up to `size` bytes; 0 at the end of the file. Interrupted reads are retried.
  Result<std::size_t> read(char* buffer, std::size_t size);
  // All of the bytes, retrying short and interrupted writes.
  Status write_all(const char* data, std::size_t size);
  // The size of a regular file; fails for anything else (a folder, a device).
  Result<std::uint64_t> regular_size() const;
  // Closes now and reports a write error the system kept until the close.
  Status close();

 private:
  explicit File(std::intptr_t handle) : handle_(handle) {}
  std::intptr_t handle_ = -1;
};

}  // namespace lm::platform
