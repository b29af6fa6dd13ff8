/*
 * Spells eight bytes as sixteen hex digits, high half first, so 0x0F becomes "0f"; the fallback
 * fills the same eight bytes from a 64-bit number.
 */
#include "platform/common/random_name.h"

#include <atomic>
#include <chrono>
#include <cstdint>

#include "platform/platform.h"

namespace lm::platform {

std::string random_name_part() {
  static const char digits[] = "0123456789abcdef";
  auto bytes = random_bytes(8);
  if (!bytes) {
    // The clock and a counter: unique within this program, if not unguessable.
    static std::atomic<std::uint64_t> counter{0};
    const auto now = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
    // The counter separates calls that read the same clock tick.
    const std::uint64_t mixed = now * 0x9E3779B97F4A7C15ull + counter.fetch_add(1);
    bytes = std::string(reinterpret_cast<const char*>(&mixed), sizeof mixed);
  }
  std::string out;
  for (unsigned char b : *bytes) {
    out += digits[b >> 4];
    out += digits[b & 0xF];
  }
  return out;
}

}  // namespace lm::platform
