#pragma once
// Reading JSON text that came from outside. Unlike nlohmann's default parse, a key that occurs
// twice in one object is an error naming the key (the last one would silently win otherwise),
// a NUL character anywhere (raw, or escaped inside a text) is refused, and so is anything but
// white space after the document.
#include <string_view>

#include "core/json.h"
#include "core/result.h"

namespace lm {

Result<Json> parse_strict_json(std::string_view text);

}  // namespace lm
