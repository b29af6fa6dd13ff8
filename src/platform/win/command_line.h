#pragma once
// A Windows program receives one command line, not an argument list; the C runtime of the
// program splits it again. This builds the line so that the documented Microsoft C runtime
// rules (those of CommandLineToArgvW) give back exactly the list. Pure, so it is tested on
// its own.
#include <optional>
#include <string>
#include <vector>

namespace lm::platform::win {

// One argument as it must stand on the line: unchanged when it has no blank, tab, line
// break, vertical tab or double quote and is not empty; otherwise in double quotes, with each
// double quote and the backslashes right before a double quote (or the closing one) escaped.
std::string quote_argument(const std::string& arg);

// The program in double quotes (its name is read up to the next quote, without escapes),
// then each argument quoted. Nothing when the program name holds a double quote or any text
// holds a NUL, which no command line can carry.
std::optional<std::string> command_line(const std::string& program, const std::vector<std::string>& args);

}  // namespace lm::platform::win
