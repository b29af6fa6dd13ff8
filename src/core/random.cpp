/*
 * Every draw comes from next(), which advances the state; below() and fraction() each spend one
 * such step, so the order of calls decides the results.
 */
#include "core/random.h"

#include <atomic>
#include <chrono>

namespace lm {

Rng Rng::seeded() {
  static std::atomic<std::uint64_t> counter{0};
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(now).count();
  const std::uint64_t base = ns < 0 ? 88172645463325252ull : static_cast<std::uint64_t>(ns);
  const std::uint64_t k = counter.fetch_add(1);
  // The OR keeps the state nonzero; from zero, next() would yield zero forever.
  return Rng((base ^ (k * 0x2545F4914F6CDD1Dull)) | 1ull);
}

std::uint64_t Rng::next() {
  s_ ^= s_ >> 12;
  s_ ^= s_ << 25;
  s_ ^= s_ >> 27;
  return s_ * 0x2545F4914F6CDD1Dull;
}

std::size_t Rng::below(std::size_t n) { return static_cast<std::size_t>(next() % n); }

double Rng::fraction() { return static_cast<double>(next() >> 11) * 0x1.0p-53; }

}  // namespace lm
