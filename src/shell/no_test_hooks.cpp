// Builds without tests carry no test commands and no test script.
#include "shell/test_hooks.h"

namespace lm {

std::string install_window_test_hooks(CommandTable&, ShellContext&, Window&) { return {}; }

}  // namespace lm
