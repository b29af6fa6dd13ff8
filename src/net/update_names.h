#pragma once
// Versioned program names: the build's prefix, major.minor, the platform's executable suffix
// (for example "ruredi7.8" here, "ruredi7.8.exe" on Windows).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace lm {

// major x 1000 + minor for a versioned name with the build prefix and this platform's suffix.
std::optional<std::int64_t> version_from_name(std::string_view name);

// The same for any prefix and suffix. With an empty suffix the name must be exactly
// prefix + digits + "." + digits: nothing may follow, since no suffix marks the end. With a
// suffix (such as ".exe", compared ignoring ASCII case), the version part is read leniently:
// a signed major, and a minor that counts as 0 when missing or unreadable.
std::optional<std::int64_t> version_from_name(std::string_view name, std::string_view prefix,
                                              std::string_view suffix);

// prefix + version + suffix.
std::string versioned_name(const std::string& version);

}  // namespace lm
