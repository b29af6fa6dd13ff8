/*
 * Allocates a picture filled with 128, then lowers its luma to 16: black.
 */
#include "render/frame.h"

#include <algorithm>

namespace lm {

Frame::Frame(std::uint32_t width, std::uint32_t height)
    : width_(width), height_(height), data_(byte_size(width, height), 128) {
  std::fill_n(data_.begin(), luma_size(), std::uint8_t{16});
}

}  // namespace lm
