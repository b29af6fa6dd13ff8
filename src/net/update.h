#pragma once
// Self-update: download a signed package holding a newer program, put it in the running
// program's place under the same name (the running one moves aside), start it; the next start
// removes what was moved aside.
#include <optional>
#include <string>

#include "core/events.h"
#include "core/json.h"
#include "core/result.h"

namespace lm {

// The install_update command body: {"ok":true,"path"} or a text beginning "升级失败". The
// version that counts is the one the program in the signed package carries (stamped_version);
// `version`, as the offer names it, decides nothing. The caller ends the program 1.2 s after a
// successful answer.
Result<OJson> install_update(const std::string& url, const std::optional<std::string>& version,
                             EventSink* events);

// At windowed start-up: removes the programs an update moved aside or left half placed, and
// the versioned copies older than this program that earlier versions' updates left.
void update_housekeeping();

}  // namespace lm
