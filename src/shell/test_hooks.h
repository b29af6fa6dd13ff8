#pragma once
// Hooks that exist only in test builds (LUMERRA_TESTS), so the window tests can drive the real
// page in the real window from inside:
//   LUMERRA_TEST_SCRIPT  a script file evaluated once the page has loaded;
//   "test_report" {text}            appends text and a newline to the file LUMERRA_TEST_REPORT;
//   "test_emit" {name, count}       emits count events {"seq": 0..count-1} from a worker thread;
//   "test_close" {}                 closes the window as its close button does;
//   "test_job" {marker, mode}       starts a job running the child "sleep <marker>"; mode "obey"
//                                   stops it on cancel, then reports "job wound down" after a
//                                   short clean-up; mode "ignore" never looks at the flag.
// Other builds compile none of this: their install_window_test_hooks registers nothing and
// answers an empty script.
#include <string>

#include "shell/command_table.h"
#include "shell/commands.h"
#include "shell/window.h"

namespace lm {

// Registers the test commands and answers the script to evaluate after load.
std::string install_window_test_hooks(CommandTable& table, ShellContext& shell, Window& window);

}  // namespace lm
