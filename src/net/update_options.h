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
  std::string program_dir;                 // the running program's folder
  std::optional<std::string> running_exe;  // the running program; nothing when unknown
  std::string public_key_hex;              // Ed25519 key packages must be signed with
  std::string version;                     // this program's version, e.g. "7.7.0"
};

// The folder and path of this executable, the built-in key, this build's version.
UpdateOptions update_defaults();

Result<OJson> install_update_with(const UpdateOptions& options, const std::string& url,
                                  const std::optional<std::string>& version, EventSink* events);

void update_housekeeping_with(const UpdateOptions& options);

// The name the running program is moved aside to while its successor takes its place
// (stem + ".old-" + 8 random characters + the platform's suffix), and the name the successor
// is written under first (".new-"); the housekeeping of the next start removes both kinds.
std::string aside_name(const std::string& program_name, const char* kind);

}  // namespace lm
