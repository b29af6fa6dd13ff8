#include "app/modes.h"

#include <algorithm>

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

}  // namespace lm
