/*
 * Turns a versioned program name into one comparable number, and a version back into a name.
 * version_from_name strips the prefix, then an empty suffix selects the strict reading and any
 * other the lenient one; both end in combine, so 7.8 gives 7008 either way. Text that doesn't fit
 * yields nothing.
 */
#include "net/update_names.h"

#include <limits>
#include <vector>

#include "core/text.h"
#include "platform/platform.h"

namespace lm {

namespace {

bool all_digits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  return true;
}

std::optional<std::int64_t> combine(std::int64_t major, std::int64_t minor) {
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  // Tested before multiplying, since signed overflow is undefined. With major 9223372036854775, a
  // minor of 807 still fits; 808 lowers the bound to 9223372036854774 and is refused.
  if (major > (kMax - (minor > 0 ? minor : 0)) / 1000 ||
      major < (kMin - (minor < 0 ? minor : 0)) / 1000)
    return std::nullopt;
  return major * 1000 + minor;
}

// Splits at the first dot, so "7.8.1" leaves "8.1" as minor and fails. The digit test also keeps
// signs out; parse_i64 can then still fail on numbers too large.
std::optional<std::int64_t> strict_version(std::string_view rest) {
  const std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  const std::string_view major = rest.substr(0, dot);
  const std::string_view minor = rest.substr(dot + 1);
  if (!all_digits(major) || !all_digits(minor)) return std::nullopt;
  const auto a = parse_i64(major);
  const auto b = parse_i64(minor);
  if (!a || !b) return std::nullopt;
  return combine(*a, *b);
}

// For ".exe", "7.8.1.exe" gives 7008 because pieces after the second are ignored, and "7.exe"
// gives 7000. Only an unreadable major rejects the name.
std::optional<std::int64_t> lenient_version(std::string_view rest, std::string_view suffix) {
  const std::string lower = ascii_lower(rest);
  if (lower.size() < suffix.size() || !ends_with(lower, ascii_lower(suffix))) return std::nullopt;
  const auto pieces = split(rest.substr(0, rest.size() - suffix.size()), '.');
  const auto major = parse_i64(trim(pieces.empty() ? "" : pieces[0]));
  if (!major) return std::nullopt;
  std::int64_t minor = 0;
  if (pieces.size() > 1) {
    const std::string text = trim(pieces[1]);
    minor = text.empty() ? 0 : parse_i64(text).value_or(0);
  }
  return combine(*major, minor);
}

}  // namespace

std::optional<std::int64_t> version_from_name(std::string_view name, std::string_view prefix,
                                              std::string_view suffix) {
  if (prefix.empty() || !starts_with(name, prefix)) return std::nullopt;
  const std::string_view rest = name.substr(prefix.size());
  return suffix.empty() ? strict_version(rest) : lenient_version(rest, suffix);
}

std::optional<std::int64_t> version_from_name(std::string_view name) {
  return version_from_name(name, LUMERRA_UPDATE_PREFIX, platform::executable_suffix());
}

std::string versioned_name(const std::string& version) {
  return LUMERRA_UPDATE_PREFIX + version + platform::executable_suffix();
}

}  // namespace lm
