#include "core/files.h"

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "core/paths.h"

namespace lm {

Status replace_file(const std::string& path, const std::string& bytes) {
  const std::string temp = path + "." + random_token(8) + ".tmp";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return fail(std::generic_category().message(errno));
  int error = 0;
  if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size()) error = errno;
  if (std::fflush(f) != 0 && error == 0) error = errno;
  if (std::fclose(f) != 0 && error == 0) error = errno;
  if (error == 0 && std::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    std::remove(temp.c_str());
    return fail(std::generic_category().message(error == 0 ? EIO : error));
  }
  return {};
}

}  // namespace lm
