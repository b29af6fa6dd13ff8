#include <algorithm>
#include <filesystem>

#include "core/paths.h"
#include "platform/platform.h"

namespace lm {
namespace {

namespace fs = std::filesystem;

// The path's components after making it absolute and lexically normal, without the empty
// one a trailing separator leaves.
std::vector<fs::path> components(const fs::path& path) {
  std::error_code ec;
  const fs::path full = fs::absolute(path, ec);
  std::vector<fs::path> parts;
  if (ec) return parts;
  for (const fs::path& part : full.lexically_normal())
    if (!part.empty()) parts.push_back(part);
  return parts;
}

bool begins_with(const std::vector<fs::path>& path, const std::vector<fs::path>& root) {
  return !root.empty() && path.size() >= root.size() &&
         std::equal(root.begin(), root.end(), path.begin());
}

fs::path from_components(const std::vector<fs::path>& parts) {
  fs::path out;
  for (const fs::path& part : parts) out /= part;
  return out;
}

}  // namespace

Result<std::string> make_job_temp_dir(const std::string& prefix) {
  const std::string root = temp_root();
  if (auto made = platform::make_private_dirs(root); !made) return fail(made.error());
  // A name that already exists belongs to someone else's job: draw another.
  for (int attempt = 0;; ++attempt) {
    const std::string dir = join_path(root, prefix + "_" + random_token(8));
    std::error_code ec;
    if (fs::create_directory(dir, ec)) return dir;
    if (ec) return fail(ec.message());
    if (attempt == 15) return fail(std::make_error_code(std::errc::file_exists).message());
  }
}

void remove_job_temp_dir(const std::string& folder) {
  if (folder.empty()) return;
  const std::vector<fs::path> root = components(temp_root());
  const std::vector<fs::path> target = components(folder);
  // Component-wise, so "temp2" or "temp/../x" never pass for a folder inside "temp".
  if (!begins_with(target, root) || target.size() == root.size()) return;

  // A linked folder on the way could lead outside: the real parent must still be inside
  // the real root. The folder itself may be a link; removing it removes only the link.
  std::error_code ec;
  const fs::path target_path = from_components(target);
  const fs::path real_root = fs::canonical(from_components(root), ec);
  if (ec) return;
  const fs::path real_parent = fs::canonical(target_path.parent_path(), ec);
  if (ec) return;
  if (!begins_with(components(real_parent), components(real_root))) return;
  fs::remove_all(target_path, ec);
}

}  // namespace lm
