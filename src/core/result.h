#pragma once
// Success-or-error-text: the system's failures are fixed texts shown to the user.
#include <expected>
#include <string>
#include <string_view>

namespace lm {

template <class T>
using Result = std::expected<T, std::string>;
using Status = std::expected<void, std::string>;

inline std::unexpected<std::string> fail(std::string text) { return std::unexpected(std::move(text)); }

// The error text of a step stopped by the job's cancel flag. Compared exactly.
inline constexpr std::string_view kCancelled = "__CANCELLED__";

inline bool is_cancelled(const std::string& error) { return error == kCancelled; }

}  // namespace lm
