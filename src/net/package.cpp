/*
 * Examines a package file on disk: its kind by the first bytes, its SHA-256 digest and its
 * detached signature. The kind and magic checks share head() and treat an unreadable file as not
 * matching. The digest and signature functions first go through sodium_ready(), which starts
 * libsodium once per process.
 */
#include "net/package.h"

#include <sodium.h>

#include <array>
#include <mutex>
#include <vector>

#include "core/text.h"
#include "platform/file.h"
#include "platform/platform.h"

namespace lm {

namespace {

bool sodium_ready() {
  static std::once_flag once;
  static bool ready = false;
  // sodium_init gives 1 if the library was already initialised, so only a negative value is a
  // failure.
  std::call_once(once, [] { ready = sodium_init() >= 0; });
  return ready;
}

// Returns fewer than n bytes for a short file and none if it cannot be opened, so callers compare
// without a separate error path.
std::string head(const std::string& path, std::size_t n) {
  auto file = platform::File::open_read(path);
  if (!file) return {};
  std::string out(n, '\0');
  std::size_t got = 0;
  // A single read may return less than asked, so it repeats until n bytes or the end.
  while (got < n) {
    auto r = file->read(out.data() + got, n - got);
    if (!r || *r == 0) break;
    got += *r;
  }
  out.resize(got);
  return out;
}

}  // namespace

bool has_program_magic(const std::string& path) {
  const std::string magic = platform::program_magic();
  return head(path, magic.size()) == magic;
}

ArchiveKind package_kind(const std::string& path) {
  const std::string first = head(path, 6);
  if (starts_with(first, platform::program_magic())) return ArchiveKind::Executable;
  // All six bytes must match, whereas two are enough for zip below.
  if (first == std::string("7z\xbc\xaf\x27\x1c", 6)) return ArchiveKind::SevenZip;
  if (starts_with(first, "PK")) return ArchiveKind::Zip;
  return ArchiveKind::Unrecognised;
}

Result<std::string> file_sha256_hex(const std::string& path) {
  if (!sodium_ready()) return fail("libsodium");
  auto file = platform::File::open_read(path);
  if (!file) return fail(file.error());
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::vector<char> buffer(65536);
  for (;;) {
    auto r = file->read(buffer.data(), buffer.size());
    if (!r) return fail(r.error());
    if (*r == 0) break;
    crypto_hash_sha256_update(&state, reinterpret_cast<const unsigned char*>(buffer.data()),
                              static_cast<unsigned long long>(*r));
  }
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&state, digest.data());
  // Two digits per byte plus the closing zero that sodium_bin2hex writes: 32 * 2 + 1 = 65.
  std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  return std::string(hex.data());
}

bool signature_valid(const std::string& path, const std::string& signature,
                     const std::string& public_key_hex) {
  // The signature is 64 raw bytes, not hex, while the key is 64 hex digits for 32 bytes. A wrong
  // size gives false before the file is opened.
  if (!sodium_ready() || signature.size() != crypto_sign_BYTES) return false;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
  std::size_t key_len = 0;
  if (public_key_hex.size() != key.size() * 2 ||
      sodium_hex2bin(key.data(), key.size(), public_key_hex.data(), public_key_hex.size(), nullptr,
                     &key_len, nullptr) != 0 ||
      key_len != key.size())
    return false;

  auto file = platform::File::open_read(path);
  if (!file) return false;
  const auto size = file->regular_size();
  if (!size) return false;
  // The whole package is the signed message (a program of a few megabytes).
  std::vector<char> message(static_cast<std::size_t>(*size));
  for (std::size_t got = 0; got < message.size();) {
    auto r = file->read(message.data() + got, message.size() - got);
    if (!r || *r == 0) return false;  // shrank while being read: not the file that was signed
    got += *r;
  }
  const auto* sig = reinterpret_cast<const unsigned char*>(signature.data());
  // libsodium returns 0 for a match.
  return crypto_sign_verify_detached(sig, reinterpret_cast<const unsigned char*>(message.data()),
                                     message.size(), key.data()) == 0;
}

}  // namespace lm
