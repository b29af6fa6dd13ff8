#pragma once
// The command-line hardware check: one detection written as "hwcheck.json" beside the
// program and in the data folder. Prints nothing; the files are its only output.
#include <string>

#include "core/job.h"
#include "core/result.h"
#include "hw/report.h"
#include "media/tools.h"

namespace lm {

// Runs the check and answers the exit status, always 0: unwritable folders are ignored.
// Once `cancel` (may be null) is set nothing is written.
int run_hardware_check(const CancelFlag& cancel = {});

// The file text: "encoder", "ffmpeg", "ffprobe", "gpus", "logs" (the locate lines first), keys
// in byte order at every level, two-space indent, no trailing newline.
std::string hardware_check_text(const ToolPaths& tools, const HardwareReport& report);

}  // namespace lm
