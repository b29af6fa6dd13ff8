// The mode dispatch lives apart from the mode choice so that code using only the choice
// (and its tests) does not link every mode's machinery.
#include <iostream>

#include "app/hwcheck.h"
#include "app/modes.h"
#include "app/run_mode.h"
#include "selftest/selftest.h"

namespace lm {

int program_main(const std::vector<std::string>& args) {
  switch (choose_mode(args)) {
    case Mode::HardwareCheck:
      return run_hardware_check();
    case Mode::Run:
      return run_mode(args);
    case Mode::SelfTest:
      run_self_test(args);
      return 0;
    case Mode::Serve:
    case Mode::Window:
      break;
  }
  std::cerr << "Lumerra " << display_version() << ": this mode is not built yet\n";
  return 2;
}

}  // namespace lm
