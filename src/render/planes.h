#pragma once
// A yuv420p picture whose rows start on 64-byte boundaries, as the resampler's SIMD code
// requires (the encoder's packed frames have no such alignment for most widths).
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace lm {

class Planes {
 public:
  Planes() = default;
  Planes(std::uint32_t width, std::uint32_t height);  // even sizes; contents unset

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // Plane 0 is luma, 1 and 2 chroma at half size.
  std::uint8_t* row(int plane, std::uint32_t y) { return base(plane) + std::ptrdiff_t(stride(plane)) * y; }
  const std::uint8_t* row(int plane, std::uint32_t y) const {
    return base(plane) + std::ptrdiff_t(stride(plane)) * y;
  }
  std::uint8_t* base(int plane) { return origin() + offset_[plane]; }
  const std::uint8_t* base(int plane) const { return origin() + offset_[plane]; }
  std::size_t stride(int plane) const { return plane == 0 ? luma_stride_ : chroma_stride_; }
  std::uint32_t plane_width(int plane) const { return plane == 0 ? width_ : width_ / 2; }
  std::uint32_t plane_height(int plane) const { return plane == 0 ? height_ : height_ / 2; }

  // From packed yuv420p bytes (luma, then both chroma planes), as ffmpeg's rawvideo writes
  // them; false when the size does not match.
  bool fill_from_packed(std::span<const std::uint8_t> bytes);
  // Into packed yuv420p bytes, which must hold width x height x 3 / 2.
  void copy_to_packed(std::span<std::uint8_t> bytes) const;

 private:
  std::uint8_t* origin();
  const std::uint8_t* origin() const;

  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::size_t luma_stride_ = 0;
  std::size_t chroma_stride_ = 0;
  std::size_t offset_[3] = {0, 0, 0};
  std::vector<std::uint8_t> storage_;  // over-allocated; origin() is its first aligned byte
};

}  // namespace lm
