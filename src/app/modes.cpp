/*
 * Turns the argument list into one mode and dispatches it, with the mode's own result becoming the
 * exit status.
 */
#include "app/modes.h"

#include <algorithm>
#include <iostream>

#include "app/hwcheck.h"
#include "app/serve.h"
#include "app/windowed.h"

namespace lm {
namespace {

bool has(const std::vector<std::string>& args, const char* flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

}  // namespace

// The order of the tests is the precedence, not the order of the arguments: "--serve --run" gives
// Run. Without a known flag the window opens.
Mode choose_mode(const std::vector<std::string>& args) {
  if (has(args, "--selftest")) return Mode::SelfTest;
  if (has(args, "--hwcheck")) return Mode::HardwareCheck;
  if (has(args, "--run")) return Mode::Run;
  if (has(args, "--serve")) return Mode::Serve;
  return Mode::Window;
}

int program_main(const std::vector<std::string>& args) {
  switch (choose_mode(args)) {
    case Mode::Serve: {
      std::string error;
      // Empty options mean a refused port, such as 70000, and error then holds the text to print.
      const auto options = read_serve_options(args, error);
      if (!options) {
        std::cerr << "Lumerra: " << error << "\n";
        return 2;
      }
      return run_serve(*options);
    }
    case Mode::Window:
      return run_windowed();
    case Mode::HardwareCheck:
      return run_hardware_check();
    case Mode::SelfTest:
    case Mode::Run:
      break;
  }
  std::cerr << "Lumerra " << display_version() << ": this mode is not built yet\n";
  return 2;
}

}  // namespace lm
