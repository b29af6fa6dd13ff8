#include "core/settings.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>

#include "core/paths.h"
#include "core/text.h"
#include "core/version.h"
#include "media/tools.h"
#include "platform/platform.h"
#include "render/clip.h"
#include "render/join.h"

namespace lm {
namespace fs = std::filesystem;
namespace {

constexpr const char* kConfigName = "lumerra.json";

std::string errno_text(int code) { return std::generic_category().message(code); }

bool is_folder(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates a probe file of a fresh name and removes it again; a failed removal does not matter.
// Never through an existing name: a link planted there would lead the write elsewhere.
bool folder_writable(const std::string& folder) {
  const std::string probe = join_path(folder, ".w." + random_token(8));
  const int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  const bool wrote = ::write(fd, "1", 1) == 1;
  const bool closed = ::close(fd) == 0;
  ::unlink(probe.c_str());
  return wrote && closed;
}

// A "data" folder beside the program counts only while no other user could change it.
bool portable_folder(const std::string& folder) {
  return is_folder(folder) && platform::safe_from_other_users(folder);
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

// Writes a temporary file beside the target and renames it over the target, so readers see
// either the old or the new file, never a partial one.
Status replace_file(const std::string& path, const std::string& bytes) {
  const std::string temp = path + "." + random_token(8) + ".tmp";
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) return fail(errno_text(errno));
  int error = 0;
  for (std::size_t done = 0; done < bytes.size() && error == 0;) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno != EINTR) error = errno;
    if (n > 0) done += static_cast<std::size_t>(n);
  }
  if (::close(fd) != 0 && error == 0) error = errno;
  if (error == 0 && std::rename(temp.c_str(), path.c_str()) != 0) error = errno;
  if (error != 0) {
    ::unlink(temp.c_str());
    return fail(errno_text(error));
  }
  return {};
}

OJson name_label_list(const auto& entries) {
  OJson list = OJson::array();
  for (const auto& e : entries) list.push_back(OJson{{"id", e.id}, {"label", e.label}});
  return list;
}

}  // namespace

SettingsPlaces current_settings_places() { return {exe_dir(), data_dir()}; }

std::vector<std::string> config_candidates(const SettingsPlaces& places) {
  std::vector<std::string> out;
  const std::string beside = join_path(places.exe_dir, "data");
  if (portable_folder(beside)) out.push_back(join_path(beside, kConfigName));
  const std::string parent = parent_folder(places.exe_dir);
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

OJson get_env(const Backend& backend) {
  const ToolPaths tools = backend.tools();
  OJson env;
  env["version"] = display_version();
  env["exeDir"] = exe_dir();
  env["dataDir"] = data_dir();
  env["tempDir"] = temp_root();
  env["configPath"] = config_path();
  env["ffmpeg"] = tools.ffmpeg;
  env["ffprobe"] = tools.ffprobe;
  env["ffmpegOk"] = tool_found(tools.ffmpeg);
  env["ffprobeOk"] = tool_found(tools.ffprobe);
  env["imageExts"] = picture_exts();
  env["audioExts"] = audio_exts();
  env["effects"] = name_label_list(effects());
  env["transitions"] = name_label_list(transitions());
  env["title"] = window_title();
  return env;
}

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
  const std::string dir = checked ? *checked : join_path(data_dir(), "cache");
  std::uint64_t files = 0;
  std::uint64_t bytes = 0;
  std::error_code ec;
  // A refused folder is never read; it shows as empty.
  fs::directory_iterator it = checked ? fs::directory_iterator(dir, ec) : fs::directory_iterator();
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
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
  const auto checked = private_cache_dir();
  if (!checked) return fail("读取缓存目录失败: " + checked.error());
  const std::string& dir = *checked;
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
