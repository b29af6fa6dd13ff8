#pragma once
// The page assets compiled into the executable (generated from ui/ at build time).
#include <string_view>
#include <vector>

namespace lm {

struct Asset {
  std::string_view path;   // relative to ui/, with "/" separators, e.g. "index.html"
  std::string_view bytes;
};

// Every asset, sorted by path. Thread-safe.
const std::vector<Asset>& ui_assets();
// The asset at that path, or null. Thread-safe.
const Asset* find_ui_asset(std::string_view path);

}  // namespace lm
