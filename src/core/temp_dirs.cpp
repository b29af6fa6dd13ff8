#include <algorithm>
#include <chrono>
#include <filesystem>

#include "core/paths.h"
#include "platform/files.h"
#include "platform/native_path.h"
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

constexpr auto kUnlockedGrace = std::chrono::minutes(10);

// What is at the path itself, a link not followed (std::filesystem sees through links and
// junctions on Windows).
platform::FileType own_type(const fs::path& path) {
  const auto facts = platform::file_facts(platform::utf8_path(path), false);
  return facts ? facts->type : platform::FileType::Other;
}

bool older_than_grace(const fs::path& path) {
  std::error_code ec;
  const auto written = fs::last_write_time(path, ec);
  return !ec && fs::file_time_type::clock::now() - written > kUnlockedGrace;
}

void remove_dead_parts(const std::string& folder, const std::string& prefix) {
  // The output folder is the user's, of any length: listed by the platform, which never lists
  // another folder in its place.
  for (const std::string& name : platform::folder_names(folder).value_or(std::vector<std::string>{})) {
    if (!name.starts_with(prefix) || !name.ends_with(".part")) continue;
    const std::string path = join_path(folder, name);
    if (own_type(platform::native_path(path)) != platform::FileType::Regular) continue;
    if (!platform::is_locked(path)) (void)platform::remove_file(path);
  }
}

}  // namespace

void remove_dead_leftovers(const std::string& output_folder) {
  std::error_code ec;
  for (fs::directory_iterator it(platform::native_path(temp_root()), ec), end; !ec && it != end;
       it.increment(ec)) {
    if (it->is_symlink(ec) || !it->is_directory(ec)) continue;
    const fs::path alive = it->path() / kAliveFile;
    const bool dead = fs::exists(fs::symlink_status(alive, ec))
                          ? !platform::is_locked(platform::utf8_path(alive))
                          : older_than_grace(it->path());
    if (dead) remove_job_temp_dir(platform::utf8_path(it->path()));
  }
  remove_dead_parts(cache_dir(), "c_");
  if (!output_folder.empty()) remove_dead_parts(output_folder, ".lm_");
}

Result<std::string> make_job_temp_dir(const std::string& prefix) {
  const std::string root = temp_root();
  if (auto made = platform::make_private_dirs(root); !made) return fail(made.error());
  // A name that already exists belongs to someone else's job: draw another.
  for (int attempt = 0;; ++attempt) {
    const std::string dir = join_path(root, prefix + "_" + random_token(8));
    std::error_code ec;
    if (fs::create_directory(platform::native_path(dir), ec)) return dir;
    if (ec) return fail(ec.message());
    if (attempt == 15) return fail(std::make_error_code(std::errc::file_exists).message());
  }
}

void remove_job_temp_dir(const std::string& folder) {
  if (folder.empty()) return;
  const std::vector<fs::path> root = components(platform::native_path(temp_root()));
  const std::vector<fs::path> target = components(platform::native_path(folder));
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
  platform::remove_tree(platform::utf8_path(target_path));
}

}  // namespace lm
