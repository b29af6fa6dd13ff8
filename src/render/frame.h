#pragma once
// One painted picture as the encoder reads it from its standard input: yuv420p, BT.709
// limited range, the luma plane followed by the two chroma planes at half size, contiguous.
#include <cstdint>
#include <span>
#include <vector>

namespace lm {

class Frame {
 public:
  Frame() = default;
  // Black (16/128/128); sizes are even.
  Frame(std::uint32_t width, std::uint32_t height);

  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  std::uint32_t chroma_width() const { return width_ / 2; }
  std::uint32_t chroma_height() const { return height_ / 2; }

  std::uint8_t* y() { return data_.data(); }
  std::uint8_t* u() { return data_.data() + luma_size(); }
  std::uint8_t* v() { return data_.data() + luma_size() + chroma_size(); }
  const std::uint8_t* y() const { return data_.data(); }
  const std::uint8_t* u() const { return data_.data() + luma_size(); }
  const std::uint8_t* v() const { return data_.data() + luma_size() + chroma_size(); }

  // All three planes, as written to the encoder.
  std::span<const std::uint8_t> bytes() const { return data_; }
  std::span<std::uint8_t> bytes() { return data_; }

  // Width x height x 3 / 2.
  static std::uint64_t byte_size(std::uint32_t width, std::uint32_t height) {
    return std::uint64_t{width} * height * 3 / 2;
  }

 private:
  std::size_t luma_size() const { return std::size_t{width_} * height_; }
  std::size_t chroma_size() const { return luma_size() / 4; }

  std::uint32_t width_ = 0;
  std::uint32_t height_ = 0;
  std::vector<std::uint8_t> data_;
};

}  // namespace lm
