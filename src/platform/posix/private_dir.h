#pragma once
// The last-resort data folder lives where every user may write (/tmp), so it is used only
// when it is provably ours.
#include <string>

namespace lm::platform {

// Creates `dir` with mode 0700 when missing. Answers `dir` when it is a folder (not a link)
// owned by this user with mode 0700; otherwise a path below a non-folder, so that every
// later creation there fails with the system's error instead of writing into a folder
// someone else controls.
std::string owned_private_dir(const std::string& dir);

}  // namespace lm::platform
