#pragma once
// Reading a tool's output streams line by line: the line splitter both readers use, the
// progress line of "-progress pipe:1", and the bounded collector of error lines.
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <string_view>


namespace lm {

// Longest raw line kept; the rest of a longer line is dropped so a tool that never writes a
// newline cannot grow memory. Large enough for 4 KiB of text in any encoding we decode.
inline constexpr std::size_t kMaxRawLine = 16 * 1024;

// Cuts a stream's bytes, fed as they arrive, into lines: on_line gets every line without its
// "\n" (after finish(), a final line without one too). Lines longer than max_line are cut
// there, short of a split UTF-8 character.
class LineSplitter {
 public:
  explicit LineSplitter(std::function<void(std::string_view)> on_line,
                        std::size_t max_line = kMaxRawLine)
      : on_line_(std::move(on_line)), max_line_(max_line) {}

  void feed(std::string_view chunk);
  // The end of the stream.
  void finish();

 private:
  void deliver();

  std::function<void(std::string_view)> on_line_;
  std::size_t max_line_;
  std::string line_;
  bool cut_ = false;
};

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
