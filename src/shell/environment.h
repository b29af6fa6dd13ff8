#pragma once
// The environment answer of get_env: the program's folders, tools and choices for the page.
#include "core/json.h"
#include "media/backend.h"

namespace lm {

// The environment object, members in their fixed order, `title` last. Never fails.
OJson get_env(const Backend& backend);

}  // namespace lm
