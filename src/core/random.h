#pragma once
// The job random generator: xorshift64*, one state per job (and one per sticker pool).
#include <cstddef>
#include <cstdint>

namespace lm {

class Rng {
 public:
  explicit Rng(std::uint64_t state) : s_(state) {}
  // Seed from the clock in nanoseconds since 1970 (88172645463325252 before 1970), XOR a
  // process-wide counter times 0x2545F4914F6CDD1D, OR 1. Thread-safe.
  static Rng seeded();

  std::uint64_t next();
  std::size_t below(std::size_t n);  // next() % n; n must be > 0
  double fraction();                 // (next() >> 11) * 2^-53
  std::uint64_t state() const { return s_; }

 private:
  std::uint64_t s_;
};

}  // namespace lm
