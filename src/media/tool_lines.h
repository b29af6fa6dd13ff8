#pragma once
// Reading a tool's output streams line by line: the line splitter both readers use, the
// progress line of "-progress pipe:1", and the bounded collector of error lines.
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "platform/process.h"

namespace lm {

// Longest raw line kept; the rest of a longer line is dropped so a tool that never writes a
// newline cannot grow memory. Large enough for 4 KiB of text in any encoding we decode.
inline constexpr std::size_t kMaxRawLine = 16 * 1024;

// Reads the pipe to its end, calling on_line for every line without its "\n" (a final line
// without one included). Lines longer than max_line are cut there, short of a split UTF-8
// character. Never stops early: a child must never block on a pipe nobody reads.
void read_lines(platform::PipeReader& pipe, const std::function<void(std::string_view)>& on_line,
                std::size_t max_line = kMaxRawLine);

// "out_time_us=N" as a fraction of total_seconds, clamped to 0..1. Nothing for other lines,
// unparsable or negative values, text that is not UTF-8, or total_seconds <= 0.
std::optional<double> parse_progress_line(std::string_view line, double total_seconds);

// The last lines of a tool's error stream: at most 60 kept, each cut to 4 KiB, blank lines
// dropped, lines that are not UTF-8 decoded with decode_tool_output.
class ErrorLines {
 public:
  static constexpr std::size_t kMaxLines = 60;
  static constexpr std::size_t kMaxLineBytes = 4096;

  void add(std::string_view raw_line);
  // The kept lines joined with "\n".
  std::string text() const;

 private:
  std::deque<std::string> lines_;
};

}  // namespace lm
