#include "platform/win/command_line.h"

namespace lm::platform::win {

std::string quote_argument(const std::string& arg) {
  if (!arg.empty() && arg.find_first_of(" \t\n\v\"") == std::string::npos) return arg;
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (const char c : arg) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    // Backslashes count only before a double quote: then each is doubled and the quote escaped.
    const std::size_t copies = c == '"' ? backslashes * 2 + 1 : backslashes;
    out.append(copies, '\\');
    backslashes = 0;
    out += c;
  }
  // Before the closing quote they would escape it: doubled.
  out.append(backslashes * 2, '\\');
  out += '"';
  return out;
}

std::optional<std::string> command_line(const std::string& program, const std::vector<std::string>& args) {
  if (program.find('"') != std::string::npos || program.find('\0') != std::string::npos) return std::nullopt;
  std::string line = "\"" + program + "\"";
  for (const std::string& arg : args) {
    if (arg.find('\0') != std::string::npos) return std::nullopt;
    line += ' ';
    line += quote_argument(arg);
  }
  return line;
}

}  // namespace lm::platform::win
