/*
 * Chooses and creates the program's per-user folders from the XDG variables and HOME, and keeps
 * one setting in a JSON store shared with other keys. Environment values count only when absolute,
 * so nothing depends on the current directory. make_private_dirs prepares both the data folder and
 * the store's folder, and refuses a final folder that others could write to. The setting is read
 * leniently, with any problem meaning no value, but written through a temporary file that replaces
 * the store whole.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <nlohmann/json.hpp>
#include "platform/platform.h"
#include "platform/posix/private_dir.h"

namespace lm::platform {
namespace {

// An environment value usable as a base folder: set and absolute.
std::optional<std::string> absolute_env(const char* name) {
  auto value = env(name);
  if (!value || value->empty() || value->front() != '/') return std::nullopt;
  return value;
}

bool is_dir(const std::string& path) {
  struct stat st {};
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> store_path() {
  if (auto config = absolute_env("XDG_CONFIG_HOME")) return *config + "/norvanesoft/registry.json";
  if (auto home = absolute_env("HOME")) return *home + "/.config/norvanesoft/registry.json";
  return std::nullopt;
}

// An empty file gives an empty string, while a failed open or read gives nullopt. n outlives the
// loop so that the end of file (0) and an error (-1) can be told apart after closing.
std::optional<std::string> read_small_file(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::string text;
  char buf[8192];
  ssize_t n;
  while ((n = read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  close(fd);
  if (n < 0) return std::nullopt;
  return text;
}

// The stored value's limits match what the registry value allows.
constexpr std::size_t kMaxValueBytes = 32767;

}  // namespace

std::string owned_private_dir(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return dir;
  struct stat st {};
  // The mask 07777 also covers the setuid, setgid and sticky bits, so the mode must be exactly
  // 0700. lstat looks at a link itself, which then fails the folder test.
  if (lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == getuid() &&
      (st.st_mode & 07777) == 0700)
    return dir;
  // For "/tmp/x-1000" this gives "/dev/null/x-1000". /dev/null is a device, so creating anything
  // below it fails with ENOTDIR.
  return "/dev/null/" + dir.substr(dir.rfind('/') + 1);
}

Status make_private_dirs(const std::string& path) {
  if (path.empty()) return fail(ErrorKind::Io, error_text(ENOENT));
  // Creates each prefix in turn: "/a/b" gives "/a", then "/a/b" when no slash is left. The search
  // starts at 1 to skip the root, and for "/a//b" the prefix "/a/" is passed over because it ends
  // in a slash.
  for (std::size_t pos = path.find('/', 1);; pos = path.find('/', pos + 1)) {
    const std::string part = path.substr(0, pos);
    if (!part.empty() && part.back() != '/' && mkdir(part.c_str(), 0700) != 0) {
      if (errno != EEXIST) return fail(ErrorKind::Io, error_text(errno));
      // mkdir reports EEXIST for plain files too. is_dir follows links, so a linked parent is
      // accepted; only the last folder meets the stricter test below.
      if (!is_dir(part)) return fail(ErrorKind::Io, error_text(ENOTDIR));
    }
    if (pos == std::string::npos) break;
  }
  // With a trailing slash lstat would follow a link and examine its target, so the slashes come
  // off first.
  std::string folder = path;
  while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
  // A link or a folder someone else may write would let them redirect what is written, read
  // or deleted there.
  struct stat st {};
  if (lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
      (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
    return fail(ErrorKind::Io, "文件夹不安全（是链接、属于其他用户或其他用户可写）：" + folder);
  return {};
}

// Tries the data folder under XDG_DATA_HOME or HOME, then the runtime folder, and last a folder in
// /tmp named after the user id, so that users do not collide. A base that cannot be prepared moves
// on to the next choice instead of failing.
std::string fallback_data_dir() {
  std::optional<std::string> base = absolute_env("XDG_DATA_HOME");
  if (!base) {
    if (auto home = absolute_env("HOME")) base = *home + "/.local/share";
  }
  if (base) {
    const std::string dir = *base + "/Lumerra";
    if (make_private_dirs(dir)) return dir;
  }
  if (auto runtime = absolute_env("XDG_RUNTIME_DIR")) return *runtime + "/Lumerra";
  return owned_private_dir("/tmp/Lumerra-" + std::to_string(getuid()));
}

std::optional<std::string> fallback_local_dir() { return std::nullopt; }

std::optional<std::string> read_tool_folder_value() {
  const auto path = store_path();
  if (!path) return std::nullopt;
  const auto text = read_small_file(*path);
  if (!text) return std::nullopt;
  // With exceptions turned off, malformed text gives a discarded value, which is no object and so
  // ends at the next check.
  const nlohmann::json store = nlohmann::json::parse(*text, nullptr, false);
  if (!store.is_object()) return std::nullopt;
  const auto it = store.find("ffmpeg");
  if (it == store.end() || !it->is_string()) return std::nullopt;
  std::string value = it->get<std::string>();
  if (value.empty() || value.size() > kMaxValueBytes) return std::nullopt;
  return value;
}

Status write_tool_folder_value(const std::string& folder) {
  const auto path = store_path();
  if (!path) return fail(ErrorKind::Io, error_text(ENOENT));
  const std::string dir = path->substr(0, path->rfind('/'));
  if (auto made = make_private_dirs(dir); !made) return made;

  // Keep whatever else the store holds.
  nlohmann::json store = nlohmann::json::object();
  if (const auto old = read_small_file(*path)) {
    nlohmann::json parsed = nlohmann::json::parse(*old, nullptr, false);
    if (parsed.is_object()) store = std::move(parsed);
  }
  store["ffmpeg"] = folder;
  // The stored-file form: two-space indent, keys in byte order, no trailing newline.
  const std::string text = store.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);

  // A reader must see the old store or the new one, never half of one.
  std::string tmp = *path + ".XXXXXX";
  // mkostemp fills in the X's inside tmp and creates the file with mode 0600. It sits beside the
  // store because rename replaces atomically only within one file system.
  const int fd = mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return fail(ErrorKind::Io, error_text(errno));
  std::size_t done = 0;
  int err = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      err = errno;
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  // The data must reach the disk before the rename; otherwise a crash could leave the store's name
  // on an empty or partial file.
  if (!err && fsync(fd) != 0) err = errno;
  if (close(fd) != 0 && !err) err = errno;
  if (!err && rename(tmp.c_str(), path->c_str()) != 0) err = errno;
  // The first error is the one kept, and any error skips the rename, so the old store stays as it
  // was.
  if (err) {
    unlink(tmp.c_str());
    return fail(ErrorKind::Io, error_text(err));
  }
  return {};
}

}  // namespace lm::platform
