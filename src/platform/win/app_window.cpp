// The window on Windows: Edge in app mode (a window of its own without the browser's frame),
// found where the shell itself looks programs up; the default browser without Edge.
#include "platform/app_window.h"

#include <windows.h>

#include <optional>

#include "platform/desktop.h"
#include "platform/platform.h"
#include "platform/win/wide.h"

namespace lm::platform {
namespace {

constexpr const wchar_t* kEdgeAppPath = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";

// The default value of Edge's App Paths key: the user's own first, then the machine's.
std::optional<std::wstring> edge_file() {
  for (HKEY root : {HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE}) {
    wchar_t value[MAX_PATH * 2];
    DWORD size = sizeof value;
    if (::RegGetValueW(root, kEdgeAppPath, nullptr, RRF_RT_REG_SZ, nullptr, value, &size) !=
        ERROR_SUCCESS)
      continue;
    std::wstring path(value);
    if (path.size() >= 2 && path.front() == L'"' && path.back() == L'"') path = path.substr(1, path.size() - 2);
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) return path;
  }
  return std::nullopt;
}

}  // namespace

bool has_window_toolkit() { return false; }

Status open_page_window(const std::string& address, const std::string& profile_folder) {
  if (const auto edge = edge_file()) {
    if (launch_detached(win::narrow(*edge), {"--user-data-dir=" + profile_folder, "--no-first-run", "--app=" + address}))
      return {};
  }
  return open_with_default_app(address, {});
}

}  // namespace lm::platform
