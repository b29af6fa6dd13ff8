#include "core/files.h"

#include <filesystem>
#include <system_error>

#include "core/paths.h"
#include "platform/file.h"

namespace lm {

namespace fs = std::filesystem;

Status replace_file(const std::string& path, const std::string& bytes) {
  // A new file under a random name, never one planted there beforehand or a link.
  const std::string temp = path + "." + random_token(8) + ".tmp";
  auto file = platform::File::create_new(temp);
  if (!file) return fail(file.error());
  Status written = file->write_all(bytes.data(), bytes.size());
  if (Status closed = file->close(); written && !closed) written = closed;
  std::error_code renamed;
  if (written) fs::rename(temp, path, renamed);
  if (!written || renamed) {
    std::error_code ignored;
    fs::remove(temp, ignored);
    return written ? fail(ErrorKind::Io, std::generic_category().message(renamed.value())) : written;
  }
  return {};
}

}  // namespace lm
