#pragma once
// Replacing a whole file so that a reader sees the old content or the new one, never a mix.
#include <expected>
#include <functional>
#include <string>

#include "core/result.h"

namespace lm {

// Writes the bytes to a temporary file beside `path` and renames it over `path`. On failure
// the temporary file is gone, the target is as it was, and the error is the system's text.
Status replace_file(const std::string& path, const std::string& bytes);

// Why replace_file_with failed: make's own error, or the rename's system text (kind Io).
struct ReplaceFailure {
  bool renaming = false;
  Error error;
};

// Has make write a file under a fresh private name beside `path` (that name + `suffix`), then
// renames it over `path`. On failure the temporary file is gone and the target is as it was.
std::expected<void, ReplaceFailure> replace_file_with(
    const std::string& path, const std::string& suffix,
    const std::function<Status(const std::string& temp)>& make);

}  // namespace lm
