#include "app/modes.h"

#include <algorithm>
#include <iostream>

#include "app/hwcheck.h"
#include "core/text.h"

namespace lm {
namespace {

bool has(const std::vector<std::string>& args, const char* flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

}  // namespace

Mode choose_mode(const std::vector<std::string>& args) {
  if (has(args, "--selftest")) return Mode::SelfTest;
  if (has(args, "--hwcheck")) return Mode::HardwareCheck;
  if (has(args, "--run")) return Mode::Run;
  if (has(args, "--serve")) return Mode::Serve;
  return Mode::Window;
}

std::string display_version(const std::string& version) {
  const auto parts = split(version, '.');
  if (parts.size() == 3 && parts[2] == "0") return parts[0] + "." + parts[1];
  return version;
}

std::string display_version() { return display_version(LUMERRA_VERSION); }

std::string window_title() {
  return std::string(LUMERRA_UPDATE_PREFIX) + display_version() + "\u3000" + LUMERRA_VENDOR_TAG +
         " 使用有问题请联系客服或观看视频教程";
}

int program_main(const std::vector<std::string>& args) {
  switch (choose_mode(args)) {
    case Mode::HardwareCheck:
      return run_hardware_check();
    case Mode::SelfTest:
    case Mode::Run:
    case Mode::Serve:
    case Mode::Window:
      break;
  }
  std::cerr << "Lumerra " << display_version() << ": this mode is not built yet\n";
  return 2;
}

}  // namespace lm
