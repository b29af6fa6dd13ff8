#pragma once
// The process entry: one mode per run, chosen from the argument list.
#include <string>
#include <vector>

#include "core/version.h"

namespace lm {

enum class Mode { SelfTest, HardwareCheck, Run, Serve, Window };

// "--selftest" > "--hwcheck" > "--run" > "--serve" > window. Matching is exact and
// case-sensitive, anywhere in the list (the program path included).
Mode choose_mode(const std::vector<std::string>& args);

// Runs the chosen mode and answers the process exit status.
int program_main(const std::vector<std::string>& args);

}  // namespace lm
