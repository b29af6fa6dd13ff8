#pragma once
// File paths as the standard library takes them, from the program's UTF-8 text and back, and
// how path text is read on this system. On Windows the narrow forms of std::filesystem::path
// and of the file streams speak the ANSI code page, which cannot hold most names; these speak
// UTF-8 on every system.
#include <filesystem>
#include <string>
#include <string_view>

namespace lm::platform {

// A path from UTF-8 text; on Windows invalid bytes become U+FFFD, so a name that was never
// valid cannot silently name another file.
std::filesystem::path native_path(std::string_view utf8);
// The path as UTF-8 text (on Windows, unpaired surrogates become U+FFFD).
std::string utf8_path(const std::filesystem::path& path);

// A character that separates path components: '/' on Linux (a backslash is an ordinary
// file-name character there), '/' and '\' on Windows.
bool is_path_separator(char c);
// The separator this system writes between components: '/' on Linux, '\\' on Windows.
char path_separator();
// A path that does not depend on the working folder: "/..." on Linux; "C:\...", "C:/..." and
// "\\server\share\..." on Windows.
bool is_absolute_path(std::string_view path);
// A path that leads off this machine or to a device rather than a local file: on Windows a
// share ("\\server\share\...", where even a look sends the user's network credentials to the
// server) and the device forms ("\\?\...", "\\.\..."), with either separator; nothing on
// Linux, where shares are mounted into the one tree.
bool is_remote_or_device_path(std::string_view path);

}  // namespace lm::platform
