#pragma once
// The program's version as the user sees it, and the window title built from it.
#include <string>

namespace lm {

// The display version: one trailing ".0" removed from a three-part version
// ("7.7.0" -> "7.7", "8.0.0" -> "8.0", "7.7.1" stays).
std::string display_version(const std::string& version);
// The display version of this build.
std::string display_version();
// The main window's title: the product, its display version, the maker's tag when the build
// sets one, and where to get help, joined by " · ". The page uses it as its document title.
std::string window_title(const std::string& vendor_tag);
// The title of this build (its LUMERRA_VENDOR_TAG).
std::string window_title();

}  // namespace lm
