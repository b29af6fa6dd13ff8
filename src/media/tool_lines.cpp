/*
 * Turns raw chunks of tool output into lines, progress fractions and a bounded error text.
 * LineSplitter carries an unfinished line from one feed to the next, so finish must follow the
 * last chunk. ErrorLines decodes and keeps what it is given until text joins it.
 */
#include "media/tool_lines.h"

#include <algorithm>

#include "core/text.h"
#include "media/captured.h"

namespace lm {

namespace {

// A cut line may end inside a UTF-8 character; dropping that tail keeps an otherwise
// valid line valid, so it is not mistaken for the local code page.
std::string_view without_split_character(std::string_view line) {
  // A UTF-8 character has at most four bytes, so a cut leaves at most three of them to drop.
  for (std::size_t drop = 0; drop < 4 && drop <= line.size(); ++drop) {
    std::string_view shorter = line.substr(0, line.size() - drop);
    if (is_valid_utf8(shorter)) return shorter;
  }
  return line;
}

}  // namespace

void LineSplitter::deliver() {
  on_line_(cut_ ? without_split_character(line_) : std::string_view(line_));
  line_.clear();
  cut_ = false;
}

void LineSplitter::feed(std::string_view chunk) {
  while (!chunk.empty()) {
    const std::size_t newline = chunk.find('\n');
    const std::string_view piece = chunk.substr(0, newline);
    // With 16,380 bytes held and a limit of 16,384, a 100-byte piece adds 4 and marks the line as
    // cut.
    const std::size_t room = max_line_ - std::min(max_line_, line_.size());
    line_.append(piece.substr(0, room));
    if (piece.size() > room) cut_ = true;
    if (newline == std::string_view::npos) break;
    deliver();
    chunk.remove_prefix(newline + 1);
  }
}

void LineSplitter::finish() {
  if (!line_.empty()) deliver();
}

std::optional<double> parse_progress_line(std::string_view line, double total_seconds) {
  constexpr std::string_view kKey = "out_time_us=";
  // Written as a negation so that NaN is refused too.
  if (!(total_seconds > 0) || !line.starts_with(kKey) || !is_valid_utf8(line)) return std::nullopt;
  const std::optional<std::int64_t> micros = parse_i64(trim(line.substr(kKey.size())));
  if (!micros || *micros < 0) return std::nullopt;
  // 5,000,000 of 20 seconds gives 0.25; 25,000,000 gives 1.25, clamped to 1.
  return std::clamp(static_cast<double>(*micros) / 1'000'000.0 / total_seconds, 0.0, 1.0);
}

void ErrorLines::add(std::string_view raw_line) {
  if (raw_line.ends_with('\r')) raw_line.remove_suffix(1);
  std::string line = decode_tool_output(raw_line);
  if (trim(line).empty()) return;
  lines_.push_back(cut_utf8(line, kMaxLineBytes));
  if (lines_.size() > kMaxLines) lines_.pop_front();
}

std::string ErrorLines::text() const {
  std::string all;
  for (std::size_t i = 0; i < lines_.size(); ++i) {
    if (i > 0) all += '\n';
    all += lines_[i];
  }
  return all;
}

}  // namespace lm
