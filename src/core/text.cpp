/*
 * Decodes, encodes, trims and cuts UTF-8, changes ASCII case, splits and joins strings, and
 * converts numbers to and from text. The UTF-8 readers share one strict decoder and the same loop:
 * decode at an index, then step on by the length it returns. Length 0 marks a bad byte, and each
 * reader decides what that means: trim keeps it, validation fails, and the lossy readers put
 * U+FFFD in its place and go on one byte later. No state is kept between calls.
 */
#include "core/text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

namespace lm {
namespace {

// Decodes one UTF-8 character at text[i]; returns its length, or 0 when invalid.
std::size_t utf8_char(std::string_view text, std::size_t i, char32_t& cp) {
  // Bytes are read as unsigned because char may be signed; 0xE4 would then be negative and pass
  // the ASCII test below.
  const auto b = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  // Needs i < text.size(): the first byte is read without a bounds check, and the callers' loops
  // ensure it.
  const std::size_t left = text.size() - i;
  const unsigned char c = b(0);
  if (c < 0x80) {
    cp = c;
    return 1;
  }
  std::size_t len = 0;
  char32_t min = 0;
  if ((c & 0xE0) == 0xC0) {
    len = 2;
    cp = c & 0x1F;
    min = 0x80;
  } else if ((c & 0xF0) == 0xE0) {
    len = 3;
    cp = c & 0x0F;
    min = 0x800;
  } else if ((c & 0xF8) == 0xF0) {
    len = 4;
    cp = c & 0x07;
    min = 0x10000;
  } else {
    // A continuation byte (0x80 to 0xBF) or a byte from 0xF8 up cannot start a character.
    return 0;
  }
  // Must come before the loop, which would otherwise read past the end of a character cut short.
  if (left < len) return 0;
  for (std::size_t k = 1; k < len; ++k) {
    if ((b(k) & 0xC0) != 0x80) return 0;
    // Each continuation byte adds six bits: for E4 B8 AD, cp goes 0x4, 0x138, 0x4E2D.
    cp = (cp << 6) | (b(k) & 0x3F);
  }
  // min refuses overlong forms: C0 80 decodes to 0, which is below 0x80. On any failure cp may
  // hold a partial value, so callers must go by the length.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

}  // namespace

bool is_white_space(char32_t cp) {
  return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0x85 || cp == 0xA0 || cp == 0x1680 ||
         (cp >= 0x2000 && cp <= 0x200A) || cp == 0x2028 || cp == 0x2029 || cp == 0x202F ||
         cp == 0x205F || cp == 0x3000 || cp == 0xFEFF;
}

std::string trim(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    char32_t cp = 0;
    const std::size_t len = utf8_char(text, begin, cp);
    // A bad byte ends the leading run and stays in the result.
    if (len == 0 || !is_white_space(cp)) break;
    begin += len;
  }
  // Walk forward, remembering where the last non-space character ended.
  std::size_t end = begin;
  for (std::size_t i = begin; i < text.size();) {
    char32_t cp = 0;
    std::size_t len = utf8_char(text, i, cp);
    if (len == 0) {
      len = 1;
      end = i + 1;
    } else if (!is_white_space(cp)) {
      end = i + len;
    }
    i += len;
  }
  // For text of white space alone, begin has reached the end and end still equals it, so the
  // result is empty.
  return std::string(text.substr(begin, end - begin));
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp = 0;
    const std::size_t len = utf8_char(bytes, i, cp);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    char32_t cp = 0;
    const std::size_t len = utf8_char(bytes, i, cp);
    if (len == 0) {
      out += "\xEF\xBF\xBD";
      // Skipping one byte, not the length the lead byte promised, keeps the valid text behind it:
      // E4 B8 41 gives two U+FFFD and then "A".
      ++i;
    } else {
      out.append(bytes.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::u32string utf8_code_points(std::string_view text) {
  std::u32string out;
  for (std::size_t i = 0; i < text.size();) {
    char32_t cp = 0;
    const std::size_t len = utf8_char(text, i, cp);
    out += len == 0 ? char32_t{0xFFFD} : cp;
    i += len == 0 ? 1 : len;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  // Replaced before the length is chosen, so the substitute goes through the three-byte branch.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string cut_utf8(std::string_view text, std::size_t max_bytes) {
  if (text.size() <= max_bytes) return std::string(text);
  // text[end] is the first byte left out. While it is a continuation byte the cut lies inside a
  // character, so end moves back to that character's lead byte. With E4 B8 AD and a limit of 2,
  // end goes 2, 1, 0 and the result is empty.
  std::size_t end = max_bytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return std::string(text.substr(0, end));
}

// Bytes outside A to Z pass unchanged, so multi-byte characters survive and the length stays the
// same.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

std::string ascii_upper(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }
bool ends_with(std::string_view text, std::string_view suffix) { return text.ends_with(suffix); }
bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Empty pieces are kept, so n separators give n + 1 pieces: "a,,b" gives "a", "", "b", and empty
// text gives one empty piece.
std::vector<std::string> split(std::string_view text, char sep) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t pos = text.find(sep, start);
    if (pos == std::string_view::npos) {
      parts.emplace_back(text.substr(start));
      return parts;
    }
    parts.emplace_back(text.substr(start, pos - start));
    start = pos + 1;
  }
}

std::string join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

std::string fixed(double value, int decimals) {
  if (!std::isfinite(value)) return std::isnan(value) ? "nan" : (value > 0 ? "inf" : "-inf");
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, decimals);
  std::string out(buf, res.ptr);
  // Drops the sign of a value that rounds to zero: -0.004 with two decimals gives "0.00", while
  // "-0.01" has another digit and keeps it.
  if (out.starts_with("-") && out.find_first_not_of("-0.") == std::string::npos) out.erase(0, 1);
  return out;
}

std::string shortest(double value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  return std::string(buf, res.ptr);
}

std::int64_t round_half_away(double value) {
  // NaN fails both comparisons below and would reach the cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  const double r = std::round(value);
  if (r >= 9.2e18) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9.2e18) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(r);
}

std::optional<std::uint64_t> parse_u64(std::string_view text) {
  // from_chars does not accept a leading "+". Only one is removed, so "++5" still fails.
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  // from_chars stops at the first character it cannot use, so "12a" succeeds with ptr at the "a";
  // the pointer test refuses it.
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  auto v = parse_u64(text);
  if (!v || *v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(*v);
}

std::optional<std::int64_t> parse_i64(std::string_view text) {
  bool neg = false;
  if (text.starts_with('+') || text.starts_with('-')) {
    neg = text.front() == '-';
    text.remove_prefix(1);
  }
  // Refuses a second sign, as in "+-5".
  if (text.empty() || text.front() == '+' || text.front() == '-') return std::nullopt;
  std::uint64_t magnitude = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), magnitude);
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  // The negative side reaches one further: 9223372036854775808 is accepted only after a minus.
  if (magnitude > kMax + (neg ? 1 : 0)) return std::nullopt;
  // That magnitude does not fit in int64, so the minimum is returned directly rather than by
  // negation.
  if (neg) return magnitude == kMax + 1 ? std::numeric_limits<std::int64_t>::min()
                                        : -static_cast<std::int64_t>(magnitude);
  return static_cast<std::int64_t>(magnitude);
}

std::optional<double> parse_double(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  auto res = std::from_chars(text.data(), text.data() + text.size(), value);
  if (res.ec == std::errc::result_out_of_range) {
    // from_chars reports overflow and underflow alike; strtod tells them apart.
    std::string copy(text);
    return std::strtod(copy.c_str(), nullptr);
  }
  if (res.ec != std::errc() || res.ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace lm
