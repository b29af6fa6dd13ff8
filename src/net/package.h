#pragma once
// What a downloaded file is, judged from its first bytes, and how its integrity is checked.
#include <string>

#include "core/result.h"
#include "net/archive.h"

namespace lm {

// True when the file begins with this platform's program magic (platform::program_magic).
bool has_program_magic(const std::string& path);

// Executable (program magic), 7z (37 7A BC AF 27 1C), zip ("PK"), tested in this order;
// anything else, or an unreadable file, is Unrecognised.
ArchiveKind package_kind(const std::string& path);

// Lower-case hex SHA-256 of the file's content; the error is the system's text.
Result<std::string> file_sha256_hex(const std::string& path);

// True when signature (64 raw bytes) is a valid Ed25519 detached signature of the file's
// whole content for public_key_hex (64 hex digits). Any malformed input gives false.
bool signature_valid(const std::string& path, const std::string& signature,
                     const std::string& public_key_hex);

}  // namespace lm
