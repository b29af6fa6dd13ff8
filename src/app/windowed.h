#pragma once
// The windowed mode: the program's start-up in its fixed order, the native window, and the
// wind-down when the window closes.

namespace lm {

// Self-update housekeeping, AppState, the tool search into Backend, the commands, the window,
// then its event loop until the window is closed (or SIGINT/SIGTERM arrives). A running job is
// then told to stop and given up to 5 s. When the window cannot be shown, writes
// "Lumerra 启动失败: " + the reason to standard error and answers 1. Main thread only.
int run_windowed();

}  // namespace lm
