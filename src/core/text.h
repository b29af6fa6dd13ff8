#pragma once
// Small text and number helpers shared by every subsystem. All functions are pure and
// thread-safe; none depends on the C locale.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace lm {

// Removes Unicode White_Space (U+3000 and U+00A0 included) and U+FEFF at both ends.
// Wherever the system speaks of trimming or "white space", this is the rule.
std::string trim(std::string_view text);

bool is_valid_utf8(std::string_view bytes);
// Invalid sequences become U+FFFD.
std::string lossy_utf8(std::string_view bytes);
// Cuts to at most max_bytes without splitting a UTF-8 character.
std::string cut_utf8(std::string_view text, std::size_t max_bytes);

// The code points of UTF-8 text; invalid sequences become U+FFFD.
std::u32string utf8_code_points(std::string_view text);
// Appends a code point as UTF-8; surrogates and values beyond Unicode become U+FFFD.
void append_utf8(std::string& out, char32_t cp);
// Unicode White_Space and U+FEFF: what trim removes.
bool is_white_space(char32_t cp);

std::string ascii_lower(std::string_view text);
std::string ascii_upper(std::string_view text);
bool starts_with(std::string_view text, std::string_view prefix);
bool ends_with(std::string_view text, std::string_view suffix);
bool contains(std::string_view text, std::string_view part);
std::vector<std::string> split(std::string_view text, char sep);
std::string join(const std::vector<std::string>& parts, std::string_view sep);

// Fixed decimals of the exact binary value, as printf does: 3 -> "3.000", 1.005 -> "1.00".
std::string fixed(double value, int decimals);
// Shortest text that reads back as the same double: 1.5 -> "1.5", 2.0 -> "2".
std::string shortest(double value);
// Rounds to the nearest integer, halves away from zero; NaN gives 0; saturates at int64 limits.
std::int64_t round_half_away(double value);

// Unsigned decimal with an optional leading "+"; nothing on empty text, other characters or overflow.
std::optional<std::uint32_t> parse_u32(std::string_view text);
std::optional<std::uint64_t> parse_u64(std::string_view text);
// Signed decimal with an optional sign.
std::optional<std::int64_t> parse_i64(std::string_view text);
// A floating-point number (C locale form); nothing unless the whole text reads.
std::optional<double> parse_double(std::string_view text);

}  // namespace lm
