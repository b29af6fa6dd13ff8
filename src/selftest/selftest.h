#pragma once
// The command-line self-test: fixed scenarios of the three jobs, one results file.
#include <string>
#include <vector>

namespace lm {

// args: the complete argument list (the program path first).
void run_self_test(const std::vector<std::string>& args);

}  // namespace lm
