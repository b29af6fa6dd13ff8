/*
 * Finds a page asset by its exact path with a binary search, which works only while the table
 * stays sorted.
 */
#include <algorithm>

#include "shell/assets.h"

namespace lm {

const Asset* find_ui_asset(std::string_view path) {
  const auto& assets = ui_assets();
  const auto it = std::lower_bound(assets.begin(), assets.end(), path,
                                   [](const Asset& a, std::string_view p) { return a.path < p; });
  return it != assets.end() && it->path == path ? &*it : nullptr;
}

}  // namespace lm
