#include "core/settings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/version.h"

namespace lm {
namespace fs = std::filesystem;
namespace {

constexpr const char* kConfigName = "lumerra.json";

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Writes the probe file and removes it again; a failed removal does not matter.
bool folder_writable(const std::string& folder) {
  const std::string probe = join_path(folder, ".w");
  FILE* f = std::fopen(probe.c_str(), "wb");
  if (!f) return false;
  const bool wrote = std::fputc('1', f) != EOF;
  const bool closed = std::fclose(f) == 0;
  std::remove(probe.c_str());
  return wrote && closed;
}

std::optional<std::string> read_whole_file(const std::string& path) {
  std::error_code ec;
  if (!fs::is_regular_file(fs::path(path), ec)) return std::nullopt;
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) return std::nullopt;
  return text;
}

}  // namespace

SettingsPlaces current_settings_places() { return {exe_dir(), data_dir()}; }

std::vector<std::string> config_candidates(const SettingsPlaces& places) {
  std::vector<std::string> out;
  const std::string beside = join_path(places.exe_dir, "data");
  if (is_folder(beside)) out.push_back(join_path(beside, kConfigName));
  const std::string parent = parent_folder(places.exe_dir);
  if (!parent.empty()) {
    const std::string above = join_path(parent, "data");
    if (is_folder(above)) out.push_back(join_path(above, kConfigName));
  }
  out.push_back(join_path(places.data_dir, kConfigName));
  return out;
}

std::string config_path(const SettingsPlaces& places) {
  for (const auto& candidate : config_candidates(places)) {
    const std::string folder = parent_folder(candidate);
    std::error_code ec;
    fs::create_directories(folder, ec);
    if (is_folder(folder) && folder_writable(folder)) return candidate;
  }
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
  fs::create_directories(parent_folder(path), ec);
  if (auto written = replace_file(path, dump_file(cfg)); !written)
    return fail("写入配置失败 " + lossy_utf8(path) + ": " + written.error());
  return lossy_utf8(path);
}

Result<std::string> save_config(const Json& cfg) { return save_config(cfg, current_settings_places()); }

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
  const std::string dir = cache_dir();
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::stat(it->path().c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    ++files;
    bytes += static_cast<std::uint64_t>(st.st_size);
  }
  OJson out;
  out["dir"] = dir;
  out["files"] = files;
  out["bytes"] = bytes;
  return out;
}

Result<std::uint64_t> clear_cache() {
  const std::string dir = cache_dir();
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return fail("读取缓存目录失败: " + ec.message());
  std::vector<std::string> victims;
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    struct stat st {};
    if (::stat(it->path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) victims.push_back(it->path());
  }
  std::uint64_t deleted = 0;
  for (const auto& file : victims)
    if (::unlink(file.c_str()) == 0) ++deleted;
  return deleted;
}

}  // namespace lm
