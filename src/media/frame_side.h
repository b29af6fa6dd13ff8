#pragma once
// The one rule for a side of an output frame, shared by the size probe, the clip renderer and
// the jobs' own sizes, so that every step of a video agrees on its size.
#include <cstdint>

namespace lm {

inline constexpr std::uint32_t kMaxFrameSide = 16384;

// Rounded down to even (4:2:0 needs it), a result below 4 becomes 2, at most 16,384.
std::uint32_t even_side(std::uint32_t side);

}  // namespace lm
