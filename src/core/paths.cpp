#include "core/paths.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <system_error>

#include "core/text.h"
#include "platform/native_path.h"
#include "platform/platform.h"

namespace lm {
namespace {

constexpr std::string_view kTokenAlphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
// 1601-01-01 to 1970-01-01 in 100-nanosecond intervals.
constexpr std::uint64_t kEpoch1601 = 116444736000000000ull;

// A path without trailing separators, except that the root stays "/".
std::string_view strip_trailing_slashes(std::string_view path) {
  while (path.size() > 1 && platform::is_path_separator(path.back())) path.remove_suffix(1);
  return path;
}

std::size_t last_separator(std::string_view path) {
  for (std::size_t i = path.size(); i > 0; --i)
    if (platform::is_path_separator(path[i - 1])) return i - 1;
  return std::string_view::npos;
}

// "Lumerra" inside the folder an environment variable names, created private; nothing when
// the variable is unset, not text, or relative (it would move with the working folder).
std::optional<std::string> folder_from_env(const char* name) {
  const auto value = platform::env(name);
  if (!value || !is_valid_utf8(*value)) return std::nullopt;
  const std::string base = trim(*value);
  if (!platform::is_absolute_path(base)) return std::nullopt;
  const std::string dir = join_path(base, "Lumerra");
  if (!platform::make_private_dirs(dir)) return std::nullopt;
  return dir;
}

}  // namespace

std::string exe_dir() {
  const auto exe = platform::executable_path();
  if (!exe) return ".";
  const std::string dir = parent_folder(*exe);
  return dir.empty() ? "." : dir;
}

std::string data_dir() {
  if (auto dir = folder_from_env("APPDATA")) return *dir;
  return platform::fallback_data_dir();
}

std::string local_dir() {
  if (auto dir = folder_from_env("LOCALAPPDATA")) return *dir;
  if (auto dir = platform::fallback_local_dir()) return *dir;
  return data_dir();
}

std::string temp_root() { return join_path(local_dir(), "temp"); }

Result<std::string> private_cache_dir() {
  const std::string dir = join_path(local_dir(), "cache");
  if (auto made = platform::make_private_dirs(dir); !made) return fail(made.error());
  return dir;
}

std::string cache_dir() {
  auto dir = private_cache_dir();
  // Below a non-folder, so that every use fails instead of reaching a folder someone else made.
  return dir ? *dir : "/dev/null" + join_path(local_dir(), "cache");
}

std::string join_path(const std::string& folder, const std::string& name) {
  if (folder.empty()) return name;
  std::string_view rest = name;
  while (!rest.empty() && platform::is_path_separator(rest.front())) rest.remove_prefix(1);
  if (platform::is_path_separator(folder.back())) return folder + std::string(rest);
  return folder + platform::path_separator() + std::string(rest);
}

std::string file_name(const std::string& path) {
  const std::string_view p = strip_trailing_slashes(path);
  if (p == "/") return "";
  const std::size_t slash = last_separator(p);
  return std::string(slash == std::string_view::npos ? p : p.substr(slash + 1));
}

std::string file_extension(const std::string& path) {
  const std::string name = file_name(path);
  const std::size_t dot = name.rfind('.');
  // A leading dot marks a hidden name, not an extension.
  if (dot == std::string::npos || dot == 0) return "";
  return name.substr(dot + 1);
}

std::string file_stem(const std::string& path) {
  const std::string name = file_name(path);
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return name;
  return name.substr(0, dot);
}

std::string parent_folder(const std::string& path) {
  const std::string_view p = strip_trailing_slashes(path);
  const std::size_t slash = last_separator(p);
  if (slash == std::string_view::npos || p == "/") return "";
  if (slash == 0) return "/";
  return std::string(strip_trailing_slashes(p.substr(0, slash)));
}

std::string absolute_path(const std::string& path) {
  if (path.empty() || platform::is_absolute_path(path)) return path;
  std::error_code ec;
  const std::filesystem::path cwd = std::filesystem::current_path(ec);
  return ec ? path : platform::utf8_path(cwd / platform::native_path(path));
}

std::string normalize_path(const std::string& text) {
  std::string_view p;
  const std::string trimmed = trim(text);
  p = trimmed;
  while (!p.empty() && p.front() == '"') p.remove_prefix(1);
  while (!p.empty() && p.back() == '"') p.remove_suffix(1);
  // "\\?\C:\..." is the everyday path behind it; any other form ("\\?\UNC\server\...", a
  // device) stays whole: without its head it would read as a relative path.
  if (p.starts_with("\\\\?\\")) {
    const std::string_view rest = p.substr(4);
    if (platform::is_absolute_path(rest) && !platform::is_remote_or_device_path(rest)) p = rest;
  }
  // A backslash is an ordinary file-name character here, so separators stay as typed.
  return std::string(p);
}

Status check_local_path(const std::string& path) {
  if (platform::is_remote_or_device_path(path)) return fail("不支持网络路径或设备路径：" + lossy_utf8(path));
  return {};
}

std::string random_token(std::size_t n) {
  static std::atomic<std::uint64_t> counter{0};
  using Ticks = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>;
  const std::int64_t since_1970 =
      std::chrono::duration_cast<Ticks>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // The clock as 100-ns intervals since 1601; a clock set before 1970 gives a fixed base.
  const std::int64_t t = since_1970 + static_cast<std::int64_t>(kEpoch1601);
  const std::uint64_t base = t < static_cast<std::int64_t>(kEpoch1601)
                                 ? 12345ull
                                 : (static_cast<std::uint64_t>(t) - kEpoch1601) * 100ull;
  const std::uint64_t k = counter.fetch_add(1);
  std::uint64_t x = base ^ (k * 0x9E3779B97F4A7C15ull);
  std::string token;
  token.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    token += kTokenAlphabet[x % kTokenAlphabet.size()];
  }
  return token;
}

}  // namespace lm
