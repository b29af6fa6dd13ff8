#pragma once
// The small desktop commands: the folder picker, showing a path in the file manager and
// opening a web address in the default browser. Safe from any thread.
#include <optional>
#include <string>

#include "core/result.h"

namespace lm {

// The outside programs the desktop commands start. Tests point them at fakes, since no file
// manager or browser exists where they run.
// With the default handler names the desktop's own services are used (GIO's default
// application for web addresses); tests name fakes instead, which are started detached.
struct DesktopTools {
  std::string gdbus = "gdbus";        // asks the file manager over the session bus
  std::string xdg_open = "xdg-open";  // the desktop's default handler
};

// Shows a folder, or a file selected in its folder. The file manager is asked over D-Bus
// (org.freedesktop.FileManager1); when that fails the folder is opened with xdg-open.
// Errors: "路径为空", "路径不存在：" + normalised path, or the launcher's system error.
Status open_path(const std::string& path, const DesktopTools& tools = {});

// Opens a file with the desktop's default application (a finished video in its player).
// Errors: "路径为空", "文件不存在：" + normalised path (also for a folder), or the launcher's
// system error.
Status open_file(const std::string& path, const DesktopTools& tools = {});

// Opens an http:// or https:// address (trimmed; the scheme in lower case exactly; no control
// characters).
// Errors: "链接地址不合法", "打不开链接，请确认已安装浏览器".
Status open_external(const std::string& url, const DesktopTools& tools = {});

// Opens a URI with the desktop's default application; false when none could be started.
bool launch_default_for_uri(const std::string& uri);

// A file URI for an absolute path, every byte outside the unreserved set and "/"
// percent-encoded, so it can sit inside any quoting.
std::string file_uri(const std::string& absolute_path);

// The picker's starting folder: `initial` when given, not blank, and (untrimmed, after a
// leading "\\?\" is removed) an existing folder; otherwise nothing (the system chooses).
std::optional<std::string> picker_starting_folder(const std::optional<std::string>& initial);

// The system folder picker; nothing when the user cancels, no display is available or the
// build has no GTK. Blocks the calling thread (never the GTK thread itself) until answered.
std::optional<std::string> pick_folder(const std::string& title,
                                       const std::optional<std::string>& initial);

// The program is ending: open pickers answer nothing and close, and later ones answer nothing
// at once, so no command stays waiting for a user who will not answer.
void end_folder_pickers();

}  // namespace lm
