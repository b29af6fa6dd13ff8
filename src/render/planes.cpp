/*
 * Keeps three planes in one buffer with padded rows, and converts to and from packed frames by
 * copying row by row, so the padding never reaches the packed side.
 */
#include "render/planes.h"

#include <cstring>

namespace lm {

namespace {

constexpr std::size_t kAlign = 64;

std::size_t aligned(std::size_t n) { return (n + kAlign - 1) / kAlign * kAlign; }

}  // namespace

Planes::Planes(std::uint32_t width, std::uint32_t height)
    : width_(width), height_(height), luma_stride_(aligned(width)), chroma_stride_(aligned(width / 2)) {
  // For 1080x1920 the strides are 1088 and 576, so the chroma planes start at 2088960 and 2641920.
  // The final kAlign bytes cover the shift origin() makes, at most 63.
  offset_[1] = luma_stride_ * height;
  offset_[2] = offset_[1] + chroma_stride_ * (height / 2);
  storage_.resize(offset_[2] + chroma_stride_ * (height / 2) + kAlign);
}

std::uint8_t* Planes::origin() {
  const auto at = reinterpret_cast<std::uintptr_t>(storage_.data());
  return storage_.data() + (aligned(at) - at);
}

const std::uint8_t* Planes::origin() const { return const_cast<Planes*>(this)->origin(); }

bool Planes::fill_from_packed(std::span<const std::uint8_t> bytes) {
  // Checked before any row is written, so a mismatch leaves the picture as it was.
  if (bytes.size() != std::size_t{width_} * height_ * 3 / 2) return false;
  const std::uint8_t* from = bytes.data();
  for (int p = 0; p < 3; ++p) {
    for (std::uint32_t y = 0; y < plane_height(p); ++y, from += plane_width(p)) {
      std::memcpy(row(p, y), from, plane_width(p));
    }
  }
  return true;
}

void Planes::copy_to_packed(std::span<std::uint8_t> bytes) const {
  std::uint8_t* to = bytes.data();
  for (int p = 0; p < 3; ++p) {
    for (std::uint32_t y = 0; y < plane_height(p); ++y, to += plane_width(p)) {
      std::memcpy(to, row(p, y), plane_width(p));
    }
  }
}

}  // namespace lm
