#pragma once
// The desktop's own helpers: the file manager, the default application for a file or an
// address, and a folder picker where the system has one outside the window toolkit.
#include <optional>
#include <string>

#include "core/result.h"

namespace lm::platform {

// The outside programs the desktop helpers start; empty names mean the platform's own. Tests
// point them at fakes, since no file manager or browser exists where they run, and fakes are
// started detached.
struct DesktopTools {
  std::string file_manager;  // Linux: gdbus asking org.freedesktop.FileManager1; Windows: explorer
  std::string opener;        // Linux: xdg-open; Windows: unused (the shell's "open" verb)
};

// Shows a folder, or a file selected in its folder; `path` is absolute and exists. When the
// file manager cannot be asked, the folder itself is opened with the default application.
// Error: the launcher's system error.
Status show_in_file_manager(const std::string& path, bool is_folder, const DesktopTools& tools);

// Opens a file (absolute path) or a web address with the desktop's default application.
// Error: the launcher's system error.
Status open_with_default_app(const std::string& target, const DesktopTools& tools);

// The system's folder picker when it lives outside the window toolkit (Windows:
// IFileOpenDialog with FOS_PICKFOLDERS). `supported` is false where the picker belongs to the
// window toolkit (Linux: GTK); otherwise `shown` says whether the picker could be shown at
// all, and `folder` is the choice, or nothing when cancelled.
struct PickedFolder {
  bool supported = false;
  bool shown = true;
  std::optional<std::string> folder;
};
PickedFolder pick_folder_natively(const std::string& title, const std::optional<std::string>& initial);

// A file URI for an absolute path, every byte outside the unreserved set and "/"
// percent-encoded, so it can sit inside any quoting.
std::string file_uri(const std::string& absolute_path);

}  // namespace lm::platform
