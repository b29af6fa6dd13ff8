#include "net/package.h"

#include <fcntl.h>
#include <sodium.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/text.h"
#include "net/fd_io.h"
#include "platform/platform.h"

namespace lm {

namespace {

bool sodium_ready() {
  static std::once_flag once;
  static bool ready = false;
  std::call_once(once, [] { ready = sodium_init() >= 0; });
  return ready;
}

UniqueFd open_read(const std::string& path) {
  return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
}

std::string head(const std::string& path, std::size_t n) {
  const UniqueFd fd = open_read(path);
  if (fd.get() < 0) return {};
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd.get(), out.data() + got, n - got);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  return out;
}

}  // namespace

bool has_program_magic(const std::string& path) {
  return head(path, 4) ==
         "\x7f"
         "ELF";
}

ArchiveKind package_kind(const std::string& path) {
  const std::string first = head(path, 6);
  if (starts_with(first,
                  "\x7f"
                  "ELF"))
    return ArchiveKind::Executable;
  if (first == std::string("7z\xbc\xaf\x27\x1c", 6)) return ArchiveKind::SevenZip;
  if (starts_with(first, "PK")) return ArchiveKind::Zip;
  return ArchiveKind::Unrecognised;
}

Result<std::string> file_sha256_hex(const std::string& path) {
  if (!sodium_ready()) return fail("libsodium");
  const UniqueFd fd = open_read(path);
  if (fd.get() < 0) return fail(platform::error_text(errno));
  crypto_hash_sha256_state state;
  crypto_hash_sha256_init(&state);
  std::array<unsigned char, 65536> buffer{};
  for (;;) {
    const ssize_t r = ::read(fd.get(), buffer.data(), buffer.size());
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) return fail(platform::error_text(errno));
    if (r == 0) break;
    crypto_hash_sha256_update(&state, buffer.data(), static_cast<unsigned long long>(r));
  }
  std::array<unsigned char, crypto_hash_sha256_BYTES> digest{};
  crypto_hash_sha256_final(&state, digest.data());
  std::array<char, crypto_hash_sha256_BYTES * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), digest.data(), digest.size());
  return std::string(hex.data());
}

bool signature_valid(const std::string& path, const std::string& signature,
                     const std::string& public_key_hex) {
  if (!sodium_ready() || signature.size() != crypto_sign_BYTES) return false;
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
  std::size_t key_len = 0;
  if (public_key_hex.size() != key.size() * 2 ||
      sodium_hex2bin(key.data(), key.size(), public_key_hex.data(), public_key_hex.size(), nullptr,
                     &key_len, nullptr) != 0 ||
      key_len != key.size())
    return false;

  const UniqueFd fd = open_read(path);
  struct stat st {};
  if (fd.get() < 0 || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const auto size = static_cast<std::size_t>(st.st_size);
  const auto* sig = reinterpret_cast<const unsigned char*>(signature.data());
  if (size == 0) return crypto_sign_verify_detached(sig, nullptr, 0, key.data()) == 0;
  // The whole package is the signed message; mapping it avoids a second copy in memory.
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
  if (map == MAP_FAILED) return false;
  const bool ok = crypto_sign_verify_detached(sig, static_cast<const unsigned char*>(map), size,
                                              key.data()) == 0;
  munmap(map, size);
  return ok;
}

}  // namespace lm
