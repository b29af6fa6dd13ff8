/*
 * Creates the output folder with its missing parents and returns its normalised path, or an error
 * with the reason.
 */
#include <filesystem>
#include <system_error>

#include "core/paths.h"
#include "jobs/requests.h"
#include "platform/native_path.h"

namespace lm {

Result<std::string> check_output_dir(const std::string& output_dir) {
  const std::string folder = normalize_path(output_dir);
  if (folder.empty()) return fail("未设置成品目录");
  std::error_code ec;
  std::filesystem::create_directories(platform::native_path(folder), ec);
  // create_directories reports nothing for an existing non-folder on some paths; check.
  if (!ec && !std::filesystem::is_directory(platform::native_path(folder), ec) && !ec) {
    // Set only when the query itself succeeded and said no; a failing is_directory keeps its own
    // error code.
    ec = std::make_error_code(std::errc::not_a_directory);
  }
  if (ec) return fail("无法创建成品目录 " + folder + ": " + ec.message());
  return folder;
}

}  // namespace lm
