// The Linux desktop: the file manager is asked over the session bus
// (org.freedesktop.FileManager1, through gdbus), everything else goes to xdg-open.
#include "platform/desktop.h"

#include <chrono>

#include "platform/platform.h"
#include "platform/posix/exec_support.h"
#include "platform/process.h"

namespace lm::platform {
namespace {

// A bus that answers nothing must not hold the command for long.
constexpr auto kBusCallLimit = std::chrono::seconds(5);
// How long an opener is given to say it could not open its target.
constexpr auto kOpenerWatch = std::chrono::seconds(2);

std::string or_default(const std::string& name, const char* fallback) {
  return name.empty() ? fallback : name;
}

// Runs a short child to its end; true when it exits with status 0 in time.
bool run_quietly(const Command& command) {
  RunOptions options;
  options.command = command;
  options.time_limit = kBusCallLimit;
  const auto ran = run_process(options);
  return ran && ran->end == RunEnd::Exited && ran->status.code == 0;
}

bool ask_file_manager(const DesktopTools& tools, const std::string& method, const std::string& uri) {
  return run_quietly({or_default(tools.file_manager, "gdbus"),
                      {"call", "--session", "--timeout", "5", "--dest", "org.freedesktop.FileManager1",
                       "--object-path", "/org/freedesktop/FileManager1", "--method",
                       "org.freedesktop.FileManager1." + method, "['" + uri + "']", ""}});
}

std::string parent_of(const std::string& path) {
  const auto slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

Status show_in_file_manager(const std::string& path, bool is_folder, const DesktopTools& tools) {
  if (ask_file_manager(tools, is_folder ? "ShowFolders" : "ShowItems", file_uri(path))) return {};
  // No file manager on the bus: open the folder itself with the desktop's default handler.
  return open_with_default_app(is_folder ? path : parent_of(path), tools);
}

Status open_with_default_app(const std::string& target, const DesktopTools& tools) {
  // Absolute paths start with "/" and addresses with their scheme, so xdg-open never reads
  // the target as an option ("--" would be read as a target). xdg-open gives up at once when
  // nothing can open the target, and may stay as long as the program it started.
  const std::string opener = or_default(tools.opener, "xdg-open");
  auto ran = posix::launch_watched(opener, {target}, kOpenerWatch);
  if (!ran) return fail(ran.error());
  if (!*ran || **ran == 0) return {};
  // xdg-open's own codes: 3 when no program for it was found.
  const std::string why = **ran == 3 ? "系统里没有能打开它的程序" : "打开它的程序出错";
  return fail(ErrorKind::ToolFailed, why + "（" + opener + " 退出码 " + std::to_string(**ran) + "）");
}

PickedFolder pick_folder_natively(const std::string&, const std::optional<std::string>&) {
  return {};  // GTK's chooser, in the window toolkit
}

}  // namespace lm::platform
