#include "app/windowed.h"

#include <iostream>
#include <memory>

#include "app/job_wind_down.h"
#include "core/app_state.h"
#include "core/version.h"
#include "media/backend.h"
#include "media/tools.h"
#include "net/update.h"
#include "shell/command_runner.h"
#include "shell/commands.h"
#include "shell/test_hooks.h"
#include "shell/window.h"

namespace lm {

int run_windowed() {
  update_housekeeping();
  // Before the job slot: the job thread uses it, and the slot's end waits for that thread.
  HardwareCache hardware;
  AppState state;
  Backend backend(locate_tools());
  auto window = std::make_shared<Window>();
  ShellContext shell{state, backend, hardware, window, {},
                     [w = window.get()](std::chrono::milliseconds delay) { w->quit_after(delay); }};
  shell.pick_folder = [w = window.get()](const std::string& title, const std::optional<std::string>& initial) {
    return w->pick_folder(title, initial);
  };
  CommandTable table;
  register_commands(table, shell);
  const std::string after_load_script = install_window_test_hooks(table, shell, *window);
  CommandRunner runner(table, 8, [w = window.get()](std::function<void()> task) { w->post(std::move(task)); });

  WindowOptions options;
  options.frame.title = window_title();
  options.after_load_script = after_load_script;
  if (auto opened = window->open(options, runner); !opened) {
    std::cerr << "Lumerra 启动失败: " << opened.error().text << std::endl;
    return 1;
  }
  window->run();
  window->close();
  // Nothing reaches the page any more; a running job gets its few seconds to clean up.
  if (!wind_down_job(state)) exit_now(0);
  return 0;
}

}  // namespace lm
