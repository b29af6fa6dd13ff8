// The mode dispatch lives apart from the mode choice so that code using only the choice
// (and its tests) does not link every mode's machinery.
#include <iostream>

#include "app/hwcheck.h"
#include "app/modes.h"
#include "app/run_mode.h"
#include "app/serve.h"
#include "app/stoppable.h"
#include "app/windowed.h"
#include "core/paths.h"
#include "net/update.h"
#include "platform/app_window.h"
#include "selftest/selftest.h"

namespace lm {

int program_main(const std::vector<std::string>& args) {
  // Before any mode looks for its tools: they may still lie where an earlier version put them.
  settle_local_folders();
  switch (choose_mode(args)) {
    case Mode::HardwareCheck:
      return run_stoppable([](const CancelFlag& cancel) { return run_hardware_check(cancel); });
    case Mode::Run:
      return run_mode(args);
    case Mode::SelfTest:
      return run_stoppable([&args](const CancelFlag& cancel) {
        run_self_test(args, cancel);
        return 0;
      });
    case Mode::Serve: {
      std::string error;
      const auto options = read_serve_options(args, error);
      if (!options) {
        std::cerr << "Lumerra: " << error << "\n";
        return 2;
      }
      return run_serve(*options);
    }
    case Mode::Window:
      // Without a window toolkit of its own (Windows), the page is the window.
      if (!platform::has_window_toolkit()) {
        update_housekeeping();
        return run_serve({.open_browser = true, .page_is_the_window = true});
      }
      return run_windowed();
  }
  return 2;
}

}  // namespace lm
