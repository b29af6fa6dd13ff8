#pragma once
// The native window (WebKitGTK on Linux, from the toolkit module): one top-level window whose
// web view shows the compiled-in page from the "lumerra" URI scheme, takes commands through the
// script message handler "lumerra" and receives answers and events by script evaluation on the
// main thread.
//
// Threads: the object is created on the main thread before the shell starts; open(), run()
// and close() are main-thread only. post(), emit(), quit() and pick_folder() are safe from any
// thread. Everything posted runs on the main thread in the order it was posted, so events
// reach the page in emission order.
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/events.h"
#include "core/result.h"
#include "shell/command_runner.h"
#include "shell/toolkit.h"

namespace lm {

struct WindowOptions {
  toolkit::Frame frame;
  // Evaluated once after the first page load (test builds only; empty: nothing).
  std::string after_load_script;
};

class Window : public EventSink {
 public:
  Window();
  ~Window() override;
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  // Loads and initialises the toolkit and shows the window with the page loading. The runner
  // answers the page's commands and must outlive close(). Errors: the toolkit's reason ("无法
  // 打开显示 …", that the toolkit module cannot be loaded, or that this build has no window).
  Status open(const WindowOptions& options, CommandRunner& runner);
  // Runs the main loop until the window is closed or quit() is called.
  void run();
  // Ends run() as closing the window does.
  void quit();
  // quit() after the delay (a successful self-update ends the program this way).
  void quit_after(std::chrono::milliseconds delay);
  // Closes the window as its title bar's close button does.
  void request_close();
  // Destroys the window: open pickers answer null, later answers, events and pickers are
  // dropped. Runs what is still posted. Idempotent.
  void close();

  // Runs the closure on the main thread (dropped when the main loop never runs again).
  void post(std::function<void()> task);
  void emit(const std::string& name, const OJson& payload) noexcept override;
  // The system folder picker on the main loop; waits for the user. Null on cancel, after
  // close(), or when called on the main thread (which would deadlock).
  std::optional<std::string> pick_folder(const std::string& title, const std::optional<std::string>& initial);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lm
