#include "render/overlay.h"

#include <algorithm>
#include <cmath>

namespace lm {

namespace {

// ffmpeg's own division by 255 in its blends, so that a sticker lands on the same values.
std::uint8_t div255(std::uint32_t x) { return static_cast<std::uint8_t>(((x + 128) * 257) >> 16); }

std::uint8_t blend(std::uint8_t under, std::uint8_t over, std::uint32_t alpha) {
  return div255(std::uint32_t{under} * (255 - alpha) + std::uint32_t{over} * alpha);
}

std::uint8_t to_byte(double value) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

struct Rgb {
  double r = 0, g = 0, b = 0;
};

constexpr double kKr = 0.2126, kKb = 0.0722, kKg = 1.0 - kKr - kKb;

double luma(const Rgb& c) { return kKr * c.r + kKg * c.g + kKb * c.b; }

}  // namespace

double Overlay::opacity_at(std::int64_t frame) const {
  if (frame < first) return 0.0;
  if (count <= 0) return 1.0;
  const std::int64_t end = first + count;
  if (frame >= end) return 0.0;
  if (fade > 0 && frame >= end - fade) return static_cast<double>(end - frame) / static_cast<double>(fade + 1);
  return 1.0;
}

Overlay overlay_from_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                          std::uint32_t height) {
  Overlay out;
  const std::uint32_t w = (width + 1) & ~1u, h = (height + 1) & ~1u;
  out.picture = Frame(w, h);
  out.alpha.assign(std::size_t{w} * h, 0);
  const auto at = [&](std::uint32_t x, std::uint32_t y, Rgb& colour) -> std::uint32_t {
    if (x >= width || y >= height || rgba.size() < (std::size_t{y} * width + x + 1) * 4) return 0;
    const std::uint8_t* p = &rgba[(std::size_t{y} * width + x) * 4];
    colour = {p[0] / 255.0, p[1] / 255.0, p[2] / 255.0};
    return p[3];
  };
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      Rgb c;
      const std::uint32_t a = at(x, y, c);
      out.picture.y()[std::size_t{y} * w + x] = to_byte(16.0 + 219.0 * luma(c));
      out.alpha[std::size_t{y} * w + x] = static_cast<std::uint8_t>(a);
    }
  }
  // Chroma of each 2x2 block from its colours weighted by their alpha, so that the colour of
  // clear pixels never bleeds into an edge.
  const std::uint32_t cw = w / 2;
  for (std::uint32_t y = 0; y < h / 2; ++y) {
    for (std::uint32_t x = 0; x < cw; ++x) {
      Rgb sum, plain;
      double weight = 0;
      for (std::uint32_t k = 0; k < 4; ++k) {
        Rgb c;
        const double a = at(2 * x + (k & 1), 2 * y + (k >> 1), c);
        sum = {sum.r + c.r * a, sum.g + c.g * a, sum.b + c.b * a};
        plain = {plain.r + c.r / 4, plain.g + c.g / 4, plain.b + c.b / 4};
        weight += a;
      }
      const Rgb c = weight > 0 ? Rgb{sum.r / weight, sum.g / weight, sum.b / weight} : plain;
      const double yl = luma(c);
      out.picture.u()[std::size_t{y} * cw + x] = to_byte(128.0 + 224.0 * (c.b - yl) / (2 * (1 - kKb)));
      out.picture.v()[std::size_t{y} * cw + x] = to_byte(128.0 + 224.0 * (c.r - yl) / (2 * (1 - kKr)));
    }
  }
  return out;
}

void blend_overlay(Frame& frame, const Overlay& overlay, double opacity) {
  if (!(opacity > 0)) return;
  const std::uint32_t scale = static_cast<std::uint32_t>(std::lround(std::min(opacity, 1.0) * 256));
  const Frame& pic = overlay.picture;
  const std::uint32_t left = overlay.left & ~1u, top = overlay.top & ~1u;
  if (left >= frame.width() || top >= frame.height()) return;
  const std::uint32_t w = std::min(pic.width(), frame.width() - left) & ~1u;
  const std::uint32_t h = std::min(pic.height(), frame.height() - top) & ~1u;
  const auto alpha = [&](std::uint32_t x, std::uint32_t y) {
    return (std::uint32_t{overlay.alpha[std::size_t{y} * pic.width() + x]} * scale) >> 8;
  };
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint8_t* row = frame.y() + std::size_t{top + y} * frame.width() + left;
    const std::uint8_t* src = pic.y() + std::size_t{y} * pic.width();
    for (std::uint32_t x = 0; x < w; ++x) row[x] = blend(row[x], src[x], alpha(x, y));
  }
  // Chroma takes the mean alpha of its 2x2 luma block, as ffmpeg's yuv420 overlay does.
  for (std::uint32_t y = 0; y < h / 2; ++y) {
    const std::size_t dst = std::size_t{top / 2 + y} * frame.chroma_width() + left / 2;
    const std::size_t src = std::size_t{y} * pic.chroma_width();
    for (std::uint32_t x = 0; x < w / 2; ++x) {
      const std::uint32_t a = (alpha(2 * x, 2 * y) + alpha(2 * x + 1, 2 * y) + alpha(2 * x, 2 * y + 1) +
                               alpha(2 * x + 1, 2 * y + 1)) >> 2;
      frame.u()[dst + x] = blend(frame.u()[dst + x], pic.u()[src + x], a);
      frame.v()[dst + x] = blend(frame.v()[dst + x], pic.v()[src + x], a);
    }
  }
}

}  // namespace lm
