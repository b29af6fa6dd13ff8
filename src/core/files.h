#pragma once
// Replacing a whole file so that a reader sees the old text or the new one, never a mix.
#include <string>

#include "core/result.h"

namespace lm {

// Writes the bytes to a temporary file beside `path` and renames it over `path`. On failure
// the temporary file is gone, the target is as it was, and the error is the system's text.
Status replace_file(const std::string& path, const std::string& bytes);

}  // namespace lm
