#pragma once
// The command-line self-test: fixed scenarios of the three jobs, one results file.
#include <string>
#include <vector>

#include "core/job.h"

namespace lm {

// args: the complete argument list (the program path first). Once `cancel` (may be null) is
// set the running scenario stops, no further one starts and no results file is written: a
// partial file would read as a finished run.
void run_self_test(const std::vector<std::string>& args, const CancelFlag& cancel = {});

}  // namespace lm
