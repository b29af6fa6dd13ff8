#include <algorithm>
#include <chrono>
#include <filesystem>

#include "core/paths.h"
#include "core/text.h"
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

// The job folders directly in root whose run is no longer alive.
std::vector<std::string> dead_run_folders(const std::string& root) {
  std::vector<std::string> dead;
  std::error_code ec;
  for (fs::directory_iterator it(platform::native_path(root), ec), end; !ec && it != end; it.increment(ec)) {
    if (own_type(it->path()) != platform::FileType::Folder) continue;
    const std::string alive = platform::utf8_path(it->path() / kAliveFile);
    const bool gone = platform::check_path(alive).state == platform::PathState::Present
                          ? !platform::is_locked(alive)
                          : older_than_grace(it->path());
    if (gone) dead.push_back(platform::utf8_path(it->path()));
  }
  return dead;
}

// Moves the downloaded tools of an earlier version out of the roaming folder, with the stored
// tool folder that names them; they stay where they are when the move cannot be made.
void move_tools(const std::string& from, const std::string& to) {
  if (own_type(platform::native_path(from)) != platform::FileType::Folder) return;
  if (platform::move_no_replace(from, to).outcome != platform::MoveOutcome::Moved) return;
  const auto stored = platform::read_tool_folder_value();
  if (!stored) return;
  const std::string value = trim(*stored);
  const bool inside = value.size() >= from.size() && platform::same_path_text(value.substr(0, from.size()), from) &&
                      (value.size() == from.size() || platform::is_path_separator(value[from.size()]));
  if (inside) (void)platform::write_tool_folder_value(to + value.substr(from.size()));
}

}  // namespace

void settle_local_folders() {
  const std::string roaming = data_dir();
  const std::string local = local_dir();
  if (platform::same_path_text(roaming, local)) return;
  move_tools(join_path(roaming, "bin"), join_path(local, "bin"));
  // A cache is made again where it now belongs; what earlier runs left in their temporary
  // folders is of no use to anyone.
  platform::remove_tree(join_path(roaming, "cache"));
  const std::string old_temp = join_path(roaming, "temp");
  if (own_type(platform::native_path(old_temp)) != platform::FileType::Folder) return;
  for (const std::string& folder : dead_run_folders(old_temp)) platform::remove_tree(folder);
  std::error_code ec;
  fs::remove(platform::native_path(old_temp), ec);  // only when empty: a live run of an earlier version keeps it
}

void remove_dead_leftovers(const std::string& output_folder) {
  for (const std::string& folder : dead_run_folders(temp_root())) remove_job_temp_dir(folder);
  // Every kind of entry (clips, seams, bodies) is written through a part file of its own name.
  remove_dead_parts(cache_dir(), "");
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
