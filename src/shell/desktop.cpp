#include "shell/desktop.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <vector>

#include "core/paths.h"
#include "core/text.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace lm {
namespace {

// A bus that answers nothing must not hold the command for long.
constexpr auto kBusCallLimit = std::chrono::seconds(5);

// Runs a short child to its end; true when it exits with status 0 in time.
bool run_quietly(const platform::Command& command) {
  platform::RunOptions options;
  options.command = command;
  options.time_limit = kBusCallLimit;
  const auto ran = platform::run_process(options);
  return ran && ran->end == platform::RunEnd::Exited && ran->status.code == 0;
}

bool ask_file_manager(const DesktopTools& tools, const std::string& method, const std::string& uri) {
  return run_quietly({tools.gdbus,
                      {"call", "--session", "--timeout", "5", "--dest", "org.freedesktop.FileManager1",
                       "--object-path", "/org/freedesktop/FileManager1", "--method",
                       "org.freedesktop.FileManager1." + method, "['" + uri + "']", ""}});
}

}  // namespace

std::string file_uri(const std::string& absolute_path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : absolute_path) {
    const bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                      c == '-' || c == '.' || c == '_' || c == '~' || c == '/';
    if (keep) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

Status open_path(const std::string& path, const DesktopTools& tools) {
  const std::string normalized = normalize_path(path);
  if (trim(normalized).empty()) return fail("路径为空");
  std::error_code missing;
  const auto status = std::filesystem::status(normalized, missing);
  if (missing || !std::filesystem::exists(status)) return fail("路径不存在：" + lossy_utf8(normalized));
  std::error_code ec;
  std::string absolute = std::filesystem::absolute(normalized, ec).lexically_normal().string();
  if (ec) absolute = normalized;
  if (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  const bool folder = std::filesystem::is_directory(status);
  if (ask_file_manager(tools, folder ? "ShowFolders" : "ShowItems", file_uri(absolute))) return {};
  // No file manager on the bus: open the folder itself with the desktop's default handler.
  const std::string target = folder ? absolute : parent_folder(absolute);
  // "--" would be read as a target by xdg-open; a leading "/" already keeps it from options.
  if (auto launched = platform::launch_detached(tools.xdg_open, {target}); !launched)
    return fail(launched.error());
  return {};
}

Status open_file(const std::string& path, const DesktopTools& tools) {
  const std::string normalized = normalize_path(path);
  if (trim(normalized).empty()) return fail("路径为空");
  std::error_code unreadable;
  if (!std::filesystem::is_regular_file(normalized, unreadable))
    return fail("文件不存在：" + lossy_utf8(normalized));
  std::error_code ec;
  std::string absolute = std::filesystem::absolute(normalized, ec).lexically_normal().string();
  if (ec) absolute = normalized;
  // An absolute path starts with "/", so xdg-open never reads it as an option.
  if (auto launched = platform::launch_detached(tools.xdg_open, {absolute}); !launched)
    return fail(launched.error());
  return {};
}

Status open_external(const std::string& url, const DesktopTools& tools) {
  const std::string address = trim(url);
  // A line break or other control character would let the handler read a second line.
  const bool has_control = std::any_of(address.begin(), address.end(), [](char c) {
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
  if (has_control || (!starts_with(address, "http://") && !starts_with(address, "https://")))
    return fail("链接地址不合法");
  const bool launched = tools.xdg_open == DesktopTools{}.xdg_open
                            ? launch_default_for_uri(address)
                            : platform::launch_detached(tools.xdg_open, {address}).has_value();
  if (!launched) return fail("打不开链接，请确认已安装浏览器");
  return {};
}

}  // namespace lm
