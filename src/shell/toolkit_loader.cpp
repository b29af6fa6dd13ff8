#include "shell/toolkit_loader.h"

#include <atomic>
#include <filesystem>

#include "core/text.h"
#include "platform/native_path.h"
#include "platform/platform.h"

namespace lm {

namespace {

Result<const toolkit::Toolkit*> load_toolkit() {
#ifdef LUMERRA_HAVE_WEBKIT
  // Only the copy beside the program: a module is code, and no other folder is ours to trust.
  const auto program = platform::executable_path();
  if (!program) return fail("无法加载窗口组件：找不到程序所在的目录");
  const std::string path =
      platform::utf8_path(platform::native_path(*program).parent_path() / toolkit::kModuleFile);
  auto entry = platform::load_module_function(path, toolkit::kEntryPoint);
  // The loader's reason names the file.
  if (!entry) return fail("无法加载窗口组件：" + lossy_utf8(entry.error().text));
  const toolkit::Toolkit* kit = reinterpret_cast<toolkit::EntryPoint>(*entry)();
  if (!kit) return fail("无法加载窗口组件：" + lossy_utf8(path));
  return kit;
#else
  return fail("此版本没有窗口界面（构建时未找到 WebKitGTK）");
#endif
}

// Set once, when the module has been loaded.
std::atomic<const toolkit::Toolkit*>& loaded_toolkit() {
  static std::atomic<const toolkit::Toolkit*> kit{nullptr};
  return kit;
}

}  // namespace

Result<const toolkit::Toolkit*> window_toolkit() {
  // Loading is attempted once; the answer, good or bad, holds for the program's life.
  static const Result<const toolkit::Toolkit*> loaded = [] {
    auto kit = load_toolkit();
    if (kit) loaded_toolkit().store(*kit);
    return kit;
  }();
  return loaded;
}

const toolkit::Toolkit* loaded_window_toolkit() { return loaded_toolkit().load(); }

}  // namespace lm
