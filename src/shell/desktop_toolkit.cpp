// The desktop commands that need the window toolkit. It is loaded only when one is used, so a
// program that never picks a folder or opens a link never maps it.
#include <filesystem>
#include <system_error>

#include "core/paths.h"
#include "core/text.h"
#include "platform/desktop.h"
#include "platform/native_path.h"
#include "platform/platform.h"
#include "shell/desktop.h"
#include "shell/toolkit_loader.h"

namespace lm {

std::optional<std::string> picker_starting_folder(const std::optional<std::string>& initial) {
  if (!initial || trim(*initial).empty()) return std::nullopt;
  std::string path = *initial;
  if (starts_with(path, "\\\\?\\")) path.erase(0, 4);
  if (!check_local_path(path)) return std::nullopt;
  std::error_code ec;
  if (!std::filesystem::is_directory(platform::native_path(path), ec)) return std::nullopt;
  return path;
}

bool launch_default_for_uri(const std::string& uri) {
  if (auto kit = window_toolkit()) return (*kit)->launch_default_for_uri(uri);
  return platform::open_with_default_app(uri, {}).has_value();
}

Result<std::optional<std::string>> pick_folder(const std::string& title,
                                               const std::optional<std::string>& initial) {
  // Without a word the user would wait for a window that never comes.
  static constexpr const char* kNoPicker = "无法打开选择文件夹窗口，请直接粘贴路径";
  const auto folder = picker_starting_folder(initial);
  if (auto native = platform::pick_folder_natively(title, folder); native.supported) {
    if (!native.shown) return fail(kNoPicker);
    return native.folder;
  }
  if (!platform::display_available()) return fail(kNoPicker);
  auto kit = window_toolkit();
  if (!kit) return fail(kNoPicker);
  return (*kit)->pick_folder(title, folder);
}

void end_folder_pickers() {
  if (const auto* kit = loaded_window_toolkit()) kit->end_pickers();
}

}  // namespace lm
