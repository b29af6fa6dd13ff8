#pragma once
// Finds the window toolkit module beside the running program and loads it once.
#include "core/result.h"
#include "shell/toolkit.h"

namespace lm {

// The toolkit, loaded on first use and kept for the program's life. Thread-safe. Errors:
// "此版本没有窗口界面（构建时未找到 WebKitGTK）" in builds without it, otherwise
// "无法加载窗口组件：" + the loader's reason, which names the file.
Result<const toolkit::Toolkit*> window_toolkit();

// The toolkit when window_toolkit() has loaded it; null otherwise (nothing is loaded).
const toolkit::Toolkit* loaded_window_toolkit();

}  // namespace lm
