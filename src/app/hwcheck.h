#pragma once
// The command-line hardware check: one detection written as "hwcheck.json" beside the
// program and in the data folder. Prints nothing; the files are its only output.
#include <string>

#include "core/result.h"
#include "hw/report.h"
#include "media/tools.h"

namespace lm {

// Runs the check and answers the exit status, always 0: unwritable folders are ignored.
int run_hardware_check();

// The file text: "encoder", "ffmpeg", "ffprobe", "gpus", "logs" (the locate lines first), keys
// in byte order at every level, two-space indent, no trailing newline.
std::string hardware_check_text(const ToolPaths& tools, const HardwareReport& report);

// The copy beside the program is never written under /usr, so a system-wide install (even
// run as root) never litters its program folder. Elsewhere the write is attempted and an
// unwritable folder simply makes it fail.
bool may_write_beside_program(const std::string& folder);

// Replaces path by the text through a temporary file in the same folder; the temporary
// file is removed when anything fails.
Status write_file_replacing(const std::string& path, const std::string& text);

}  // namespace lm
