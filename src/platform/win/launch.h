#pragma once
// What the Windows process starts share: finding the program file and starting a program
// that lives on without us.
#include <string>

#include "core/result.h"

namespace lm::platform::win {

// The program file for a name: a path (with a separator or a drive) as it is, else the first
// PATH folder holding the name (with ".exe" added when it has no extension). The working
// folder is never searched, nor a relative PATH entry. Error: the system's "file not found" text.
Result<std::wstring> find_program(const std::string& program);

// Starts the program file with exactly this command line, detached: no console, no handles
// of ours, its own process group, outside our job where that is allowed.
Status launch_line_detached(const std::wstring& program_file, const std::wstring& line);

}  // namespace lm::platform::win
