/*
 * Replaces a file by writing a complete temporary one beside it and renaming that over the target,
 * which stays untouched until its new content is ready. replace_file supplies the step that writes
 * the bytes, while replace_file_with does the naming, renaming and cleanup.
 */
#include "core/files.h"

#include <filesystem>
#include <system_error>

#include "core/paths.h"
#include "platform/file.h"
#include "platform/native_path.h"

namespace lm {

namespace fs = std::filesystem;

std::expected<void, ReplaceFailure> replace_file_with(
    const std::string& path, const std::string& suffix,
    const std::function<Status(const std::string& temp)>& make) {
  const std::string temp = path + "." + random_token(8) + suffix;
  Status made = make(temp);
  std::error_code renamed;
  if (made) fs::rename(platform::native_path(temp), platform::native_path(path), renamed);
  if (!made || renamed) {
    std::error_code ignored;
    fs::remove(platform::native_path(temp), ignored);
    if (!made) return std::unexpected(ReplaceFailure{false, made.error()});
    return std::unexpected(ReplaceFailure{true, {ErrorKind::Io, std::generic_category().message(renamed.value())}});
  }
  return {};
}

Status replace_file(const std::string& path, const std::string& bytes) {
  auto replaced = replace_file_with(path, ".tmp", [&](const std::string& temp) -> Status {
    // A new file, never one planted there beforehand or a link.
    auto file = platform::File::create_new(temp);
    if (!file) return fail(file.error());
    Status written = file->write_all(bytes.data(), bytes.size());
    // Closing can report a write error too, so its result is checked before the rename. It runs
    // even after a failed write, but then the write's error is kept.
    if (Status closed = file->close(); written && !closed) written = closed;
    return written;
  });
  if (!replaced) return fail(replaced.error().error);
  return {};
}

}  // namespace lm
