/*
 * Clears the lowest bit, then bounds the result: 1081 gives 1080, 0 gives 2, 20000 gives 16384.
 */
#include "media/frame_side.h"

#include <algorithm>

namespace lm {

std::uint32_t even_side(std::uint32_t side) {
  const std::uint32_t even = side & ~1u;
  return even < 4 ? 2 : std::min(even, kMaxFrameSide);
}

}  // namespace lm
