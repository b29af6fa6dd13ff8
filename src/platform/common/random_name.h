#pragma once
// The random part of a name that others must not guess ahead of us.
#include <string>

namespace lm::platform {

// 16 hex digits from the system's random source; from the clock and a counter (unique
// within this program, if not unguessable) only when that source fails.
std::string random_name_part();

}  // namespace lm::platform
