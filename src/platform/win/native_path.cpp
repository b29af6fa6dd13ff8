/*
 * Windows side of the path helpers: converts between UTF-8 and native wide paths, and classifies
 * paths by their text alone without touching the disk.
 */
#include "platform/native_path.h"

#include "platform/win/wide.h"

namespace lm::platform {

std::filesystem::path native_path(std::string_view utf8) {
  return std::filesystem::path(win::widen(utf8));
}

std::string utf8_path(const std::filesystem::path& path) { return win::narrow(path.native()); }

bool is_path_separator(char c) { return c == '/' || c == '\\'; }

char path_separator() { return '\\'; }

bool is_absolute_path(std::string_view path) {
  const auto letter = [](char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); };
  // "C:\x" and "c:/x" pass; "C:x" and "\x" do not, since they depend on the current folder or
  // drive.
  if (path.size() >= 3 && letter(path[0]) && path[1] == ':' && is_path_separator(path[2]))
    return true;
  return is_remote_or_device_path(path);
}

bool is_remote_or_device_path(std::string_view path) {
  // A share (\\server\share) or a device path (\\?\..., \\.\...).
  return path.size() >= 2 && is_path_separator(path[0]) && is_path_separator(path[1]);
}

}  // namespace lm::platform
