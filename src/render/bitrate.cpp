/*
 * Reads a bitrate text in one pass, left to right, using integers only, so no rounding error
 * enters the result. Text left over after the number and its unit makes the whole text unreadable.
 */
#include "render/bitrate.h"

#include "core/text.h"

namespace lm {
namespace {

constexpr std::size_t kMaxWholeDigits = 12;
constexpr std::size_t kMaxFractionDigits = 6;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::optional<std::uint64_t> parse_bitrate(std::string_view text) {
  const std::string s = trim(text);
  std::size_t i = 0;
  std::uint64_t whole = 0;
  std::size_t whole_digits = 0;
  for (; i < s.size() && is_digit(s[i]); ++i, ++whole_digits) {
    // Leading zeros count as digits too. Twelve digits times a million stay below 10^18, which
    // fits 64 bits.
    if (whole_digits == kMaxWholeDigits) return std::nullopt;
    whole = whole * 10 + static_cast<std::uint64_t>(s[i] - '0');
  }
  if (whole_digits == 0) return std::nullopt;
  std::uint64_t fraction = 0;
  std::uint64_t scale = 1;
  if (i < s.size() && s[i] == '.') {
    ++i;
    std::size_t digits = 0;
    for (; i < s.size() && is_digit(s[i]); ++i, ++digits) {
      if (digits == kMaxFractionDigits) return std::nullopt;
      fraction = fraction * 10 + static_cast<std::uint64_t>(s[i] - '0');
      scale *= 10;
    }
    if (digits == 0) return std::nullopt;
  }
  std::uint64_t unit = 1;
  if (i < s.size()) {
    const char u = s[i++];
    if (u == 'k' || u == 'K') unit = 1000;
    else if (u == 'm' || u == 'M') unit = 1000000;
    else return std::nullopt;
  }
  if (i != s.size()) return std::nullopt;
  if (unit == 1 && scale != 1) return std::nullopt;  // no fraction of a bit
  // Multiplying before dividing keeps the fraction: "5.5M" is 5000000 + 5 * 1000000 / 10 =
  // 5500000.
  const std::uint64_t bits = whole * unit + fraction * unit / scale;
  if (bits == 0) return std::nullopt;
  return bits;
}

std::string bitrate_arg(std::string_view text) {
  // "6M" and "6000k" both become "6000000", so equal rates give equal text.
  if (const auto bits = parse_bitrate(text)) return std::to_string(*bits);
  return trim(text);
}

}  // namespace lm
