#include "platform/native_path.h"

namespace lm::platform {

// Linux file names are bytes; the program's text is UTF-8 and goes through unchanged.
std::filesystem::path native_path(std::string_view utf8) { return std::filesystem::path(utf8); }

std::string utf8_path(const std::filesystem::path& path) { return path.native(); }

bool is_path_separator(char c) { return c == '/'; }

char path_separator() { return '/'; }

bool is_absolute_path(std::string_view path) { return !path.empty() && path.front() == '/'; }

bool is_remote_or_device_path(std::string_view) { return false; }

}  // namespace lm::platform
