#pragma once
// Self-update: download a signed package, install it under a versioned name beside the
// program, start it; the next start removes the old copies.
#include <optional>
#include <string>

#include "core/events.h"
#include "core/json.h"
#include "core/result.h"

namespace lm {

// The install_update command body: {"ok":true,"path"} or a text beginning "升级失败".
// The caller ends the program 1.2 s after a successful answer.
Result<OJson> install_update(const std::string& url, const std::optional<std::string>& version,
                             EventSink* events);

// At windowed start-up: finishes a recorded update and removes older versioned copies.
void update_housekeeping();

}  // namespace lm
