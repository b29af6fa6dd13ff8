#pragma once
// The self-update with its surroundings made explicit, so that it can run against any
// program folder and key. install_update and update_housekeeping use update_defaults().
#include <optional>
#include <string>

#include "core/events.h"
#include "core/json.h"
#include "core/result.h"

namespace lm {

struct UpdateOptions {
  std::string program_dir;                 // where versioned copies live
  std::optional<std::string> running_exe;  // the running program; nothing when unknown
  std::string public_key_hex;              // Ed25519 key packages must be signed with
  std::string display_version;             // this program's display version, e.g. "7.7"
};

// The folder and path of this executable, the built-in key, this build's display version.
UpdateOptions update_defaults();

// The marker the updating program leaves in the data folder: the old executable's path.
std::string update_marker_path();

Result<OJson> install_update_with(const UpdateOptions& options, const std::string& url,
                                  const std::optional<std::string>& version, EventSink* events);

void update_housekeeping_with(const UpdateOptions& options);

}  // namespace lm
