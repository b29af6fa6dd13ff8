#pragma once
// The deployment's provisioning file: where the ffmpeg component archive comes from and the
// SHA-256 digest it must have. Format:
//   {"ffmpegArchive": {"url": "https://…/ffmpeg.7z", "sha256": "<64 hex digits>"}}
#include <optional>
#include <string>

namespace lm {

struct ComponentSource {
  std::string url;     // trimmed, never empty
  std::string sha256;  // lower-case hex of 64 digits, or "" when missing or malformed
};

// LUMERRA_PROVISION when set, else "provision.json" beside the program.
std::string provision_path();

// The component archive's source; nothing when the file is missing or unreadable, another
// user could have written it (platform::safe_from_other_users), it is not JSON, or it gives
// no address.
std::optional<ComponentSource> component_address();

}  // namespace lm
