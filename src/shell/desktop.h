#pragma once
// The small desktop commands: the folder picker, showing a path in the file manager and
// opening a web address in the default browser. Safe from any thread.
#include <optional>
#include <string>

#include "core/result.h"
#include "platform/desktop.h"

namespace lm {

// The outside programs the desktop commands start; empty names mean the platform's own.
// Tests point them at fakes, since no file manager or browser exists where they run.
using DesktopTools = platform::DesktopTools;

// Shows a folder, or a file selected in its folder, in the desktop's file manager (the folder
// is opened with the default application when the file manager cannot be asked).
// Errors: "路径为空", check_local_path's, "路径不存在：" + normalised path, or why the launcher
// failed.
Status open_path(const std::string& path, const DesktopTools& tools = {});

// Opens a media file (video, audio or picture, by its extension; not a link) with the desktop's
// default application (a finished video in its player).
// Errors: "路径为空", check_local_path's, "文件不存在：" + normalised path (also for a folder),
// "只能打开视频、音频或图片文件：" + normalised path, or the launcher's system error.
Status open_file(const std::string& path, const DesktopTools& tools = {});

// Opens an http:// or https:// address (trimmed; the scheme in lower case exactly; no control
// characters).
// Errors: "链接地址不合法", "打不开链接，请确认已安装浏览器".
Status open_external(const std::string& url, const DesktopTools& tools = {});

// Opens a URI with the desktop's default application; false when none could be started.
bool launch_default_for_uri(const std::string& uri);

// The picker's starting folder: `initial` when given, not blank, and (untrimmed, after a
// leading "\\?\" is removed) an existing folder; otherwise nothing (the system chooses).
std::optional<std::string> picker_starting_folder(const std::optional<std::string>& initial);

// The system folder picker: the chosen folder, or nothing when the user cancels (or the
// program is ending). Error "无法打开选择文件夹窗口，请直接粘贴路径" when no picker can be shown
// (no display, no GTK in the build, the system refused it). Blocks the calling thread (never
// the GTK thread itself) until answered.
Result<std::optional<std::string>> pick_folder(const std::string& title,
                                               const std::optional<std::string>& initial);

// The program is ending: open pickers answer nothing and close, and later ones answer nothing
// at once, so no command stays waiting for a user who will not answer.
void end_folder_pickers();

}  // namespace lm
