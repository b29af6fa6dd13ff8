#pragma once
// The program's version as the user sees it, the window title built from it, and the version
// a program file carries in its bytes.
#include <optional>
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

// Every build carries its version in its own bytes: "lumerra-version:" + version, in a field
// of 64 bytes padded with NULs. A self-update reads it from the program in the package, whose
// bytes the signature covers, rather than trust a version named beside the package.
// The version stamped into a program file; nothing when it carries none or cannot be read.
std::optional<std::string> stamped_version(const std::string& program_path);
// The stamp field for a version, as a build writes it (tests make programs of other versions).
std::string version_stamp(const std::string& version);

// True when version a comes after b: dotted whole numbers compared part by part, a missing
// part counting as 0 ("7.10" after "7.9", "7.7.1" after "7.7"). False when either does not read.
bool later_version(const std::string& a, const std::string& b);

}  // namespace lm
