/*
 * Finds, reads and writes the settings file, and summarises or empties folders for the environment
 * commands. Loading and saving both walk config_candidates in order, but by different tests:
 * load_config takes the first file that parses, config_path the first folder that passes a write
 * probe. The cache functions go through private_cache_dir first, so a refused folder is neither
 * listed nor emptied. The overloads without places resolve the real folders on each call.
 */
#include "core/settings.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/version.h"
#include "platform/file.h"
#include "platform/native_path.h"
#include "platform/platform.h"

namespace lm {
namespace fs = std::filesystem;
namespace {

constexpr const char* kConfigName = "lumerra.json";

// Any error counts as "no", so a missing path and one that cannot be examined are treated alike.
bool is_folder(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(platform::native_path(path), ec);
}

// Creates a probe file of a fresh name and removes it again; a failed removal does not matter.
// Never through an existing name: a link planted there would lead the write elsewhere.
bool folder_writable(const std::string& folder) {
  const std::string probe = join_path(folder, ".w." + random_token(8));
  auto file = platform::File::create_new(probe);
  if (!file) return false;
  const bool wrote = file->write_all("1", 1).has_value();
  // The result of closing counts too, because a write error may surface only then.
  const bool closed = file->close().has_value();
  std::error_code ec;
  fs::remove(platform::native_path(probe), ec);
  return wrote && closed;
}

// A "data" folder beside the program counts only while no other user could change it.
bool portable_folder(const std::string& folder) {
  return is_folder(folder) && platform::safe_from_other_users(folder);
}

std::optional<std::string> read_whole_file(const std::string& path) {
  std::error_code ec;
  // Checked before opening, since opening a pipe could block; a folder is turned away here as
  // well.
  if (!fs::is_regular_file(platform::native_path(path), ec)) return std::nullopt;
  std::ifstream in(platform::native_path(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace

SettingsPlaces current_settings_places() { return {exe_dir(), data_dir()}; }

// With exe_dir "/opt/app/bin" the order is "/opt/app/bin/data/lumerra.json",
// "/opt/app/data/lumerra.json", then the file in data_dir. The last is added without a check, so
// the list is never empty.
std::vector<std::string> config_candidates(const SettingsPlaces& places) {
  std::vector<std::string> out;
  const std::string beside = join_path(places.exe_dir, "data");
  if (portable_folder(beside)) out.push_back(join_path(beside, kConfigName));
  const std::string parent = parent_folder(places.exe_dir);
  // Empty for "." or the root; joining "data" to it would give a path relative to the working
  // folder.
  if (!parent.empty()) {
    const std::string above = join_path(parent, "data");
    if (portable_folder(above)) out.push_back(join_path(above, kConfigName));
  }
  out.push_back(join_path(places.data_dir, kConfigName));
  return out;
}

std::string config_path(const SettingsPlaces& places) {
  for (const auto& candidate : config_candidates(places)) {
    const std::string folder = parent_folder(candidate);
    std::error_code ec;
    // The "data" folders were listed because they exist, so in practice this creates only the data
    // folder. Its error is ignored because the checks below decide.
    fs::create_directories(platform::native_path(folder), ec);
    if (is_folder(folder) && folder_writable(folder)) return candidate;
  }
  // Reached when no probe succeeded; a save then fails on this path and reports the system's
  // error.
  return join_path(places.data_dir, kConfigName);
}

std::string config_path() { return config_path(current_settings_places()); }

OJson load_config(const SettingsPlaces& places) {
  for (const auto& candidate : config_candidates(places)) {
    const auto text = read_whole_file(candidate);
    if (!text) continue;
    // nlohmann would skip a byte-order mark silently; a file that has one is not ours.
    if (starts_with(*text, "\xEF\xBB\xBF")) continue;
    if (!is_valid_utf8(*text)) continue;
    // The false turns exceptions off: malformed text comes back as a discarded value, and the
    // search moves on to the next candidate.
    OJson value = OJson::parse(*text, nullptr, false);
    if (value.is_discarded()) continue;
    return value;
  }
  return OJson::object();
}

OJson load_config() { return load_config(current_settings_places()); }

Result<std::string> save_config(const Json& cfg, const SettingsPlaces& places) {
  const std::string path = config_path(places);
  std::error_code ec;
  fs::create_directories(platform::native_path(parent_folder(path)), ec);
  if (auto written = replace_file(path, dump_file(cfg)); !written)
    return fail("写入配置失败 " + lossy_utf8(path) + ": " + written.error().text);
  return lossy_utf8(path);
}

Result<std::string> save_config(const Json& cfg) { return save_config(cfg, current_settings_places()); }

// Names the listing skipped as not valid UTF-8 appear in neither the lists nor the counts.
Result<OJson> scan_dir(const std::string& path) {
  auto listing = list_dir(path);
  if (!listing) return fail(listing.error());
  OJson out;
  out["dir"] = listing->dir;
  out["images"] = listing->images;
  out["audios"] = listing->audios;
  out["subDirs"] = listing->subDirs;
  out["imageCount"] = listing->images.size();
  out["audioCount"] = listing->audios.size();
  out["subDirCount"] = listing->subDirs.size();
  return out;
}

OJson cache_info() {
  const auto checked = private_cache_dir();
  // A refused folder is still named in the answer, with both totals at zero.
  const std::string dir = checked ? *checked : join_path(local_dir(), "cache");
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::error_code ec;
  // A refused folder is never read; it shows as empty.
  fs::directory_iterator it =
      checked ? fs::directory_iterator(platform::native_path(dir), ec) : fs::directory_iterator();
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code file_ec;
    const auto size = fs::file_size(it->path(), file_ec);  // regular files only
    // An entry that vanished since it was listed, or has no readable size, is left out of both
    // totals.
    if (file_ec) continue;
    ++files;
    bytes += static_cast<std::uint64_t>(size);
  }
  OJson out;
  out["dir"] = dir;
  out["files"] = files;
  out["bytes"] = bytes;
  return out;
}

Result<std::uint64_t> clear_cache() {
  const auto checked = private_cache_dir();
  if (!checked) return fail("读取缓存目录失败: " + checked.error().text);
  const std::string& dir = *checked;
  std::error_code ec;
  fs::directory_iterator it(platform::native_path(dir), ec);
  if (ec) return fail("读取缓存目录失败: " + ec.message());
  // Paths are gathered before anything is deleted, because whether a directory iterator notices
  // entries removed during the walk is unspecified.
  std::vector<std::string> victims;
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    std::error_code file_ec;
    if (fs::is_regular_file(it->path(), file_ec))
      victims.push_back(platform::utf8_path(it->path()));
  }
  std::uint64_t deleted = 0;
  for (const auto& file : victims) {
    std::error_code file_ec;
    // Counts only real removals: with ten files of which two cannot be deleted, the answer is 8
    // and the call still succeeds. For a link to a regular file, the link goes and its target
    // stays.
    if (fs::remove(platform::native_path(file), file_ec)) ++deleted;
  }
  return deleted;
}

}  // namespace lm
