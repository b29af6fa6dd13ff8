/*
 * Turns RGBA pictures into limited-range BT.709 planes with a separate full-size alpha, and lays
 * them on frames. overlay_from_rgba builds the overlay and opacity_at gives its strength at a
 * video frame. blend_overlay then paints it onto an opaque frame, while composite_overlay gathers
 * it into a layer that keeps its own alpha, later overlays covering earlier ones. Both first have
 * place() clip and align the overlay, then visit its samples through each_sample(), luma before
 * chroma.
 */
#include "render/overlay.h"

#include <algorithm>
#include <cmath>
#include <optional>

namespace lm {

namespace {

// ffmpeg's own division by 255 in its blends, so that a sticker lands on the same values.
std::uint8_t div255(std::uint32_t x) { return static_cast<std::uint8_t>(((x + 128) * 257) >> 16); }

// Alpha 0 returns `under` unchanged and 255 returns `over`. For 16 under 235 at alpha 128: (16 x
// 127 + 235 x 128) / 255 = 125.9, so 126.
std::uint8_t blend(std::uint8_t under, std::uint8_t over, std::uint32_t alpha) {
  return div255(std::uint32_t{under} * (255 - alpha) + std::uint32_t{over} * alpha);
}

// Rounds before clamping, so values slightly outside the byte range end at 0 or 255 instead of
// wrapping.
std::uint8_t to_byte(double value) {
  return static_cast<std::uint8_t>(std::clamp(std::lround(value), 0L, 255L));
}

// Components run from 0 to 1; the default is black, which pixels outside the source keep.
struct Rgb {
  double r = 0, g = 0, b = 0;
};

// BT.709's luma weights. They add up to 1, so a grey has its own value as luma and neutral chroma.
constexpr double kKr = 0.2126, kKb = 0.0722, kKg = 1.0 - kKr - kKb;

double luma(const Rgb& c) { return kKr * c.r + kKg * c.g + kKb * c.b; }

}  // namespace

// A count of 0 or less means shown from `first` on without end, and then without a fade. Dividing
// by fade + 1 keeps the fade's frames strictly between 1 and 0: with first 10, count 20 and fade
// 4, frames 26 to 29 get 0.8, 0.6, 0.4 and 0.2, and frame 30 gets 0.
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
  // Odd sizes grow by one column or row, because the chroma planes need whole 2x2 blocks; the
  // added pixels are clear.
  const std::uint32_t w = (width + 1) & ~1u, h = (height + 1) & ~1u;
  out.picture = Frame(w, h);
  out.alpha.assign(std::size_t{w} * h, 0);
  const auto at = [&](std::uint32_t x, std::uint32_t y, Rgb& colour) -> std::uint32_t {
    // Padding pixels, and those a too short buffer does not hold, answer alpha 0 and leave the
    // colour black.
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
      // The low bit of k picks the column and the high bit the row of the block.
      for (std::uint32_t k = 0; k < 4; ++k) {
        Rgb c;
        const double a = at(2 * x + (k & 1), 2 * y + (k >> 1), c);
        sum = {sum.r + c.r * a, sum.g + c.g * a, sum.b + c.b * a};
        plain = {plain.r + c.r / 4, plain.g + c.g / 4, plain.b + c.b / 4};
        weight += a;
      }
      // A fully clear block has no weight to divide by and takes the plain mean instead.
      const Rgb c = weight > 0 ? Rgb{sum.r / weight, sum.g / weight, sum.b / weight} : plain;
      const double yl = luma(c);
      // Dividing by 2 x (1 - kKb) brings the difference to -0.5..0.5, and 224 spreads that over
      // 16..240: pure blue gives 0.9278 / 1.8556 = 0.5, so 128 + 112 = 240.
      out.picture.u()[std::size_t{y} * cw + x] = to_byte(128.0 + 224.0 * (c.b - yl) / (2 * (1 - kKb)));
      out.picture.v()[std::size_t{y} * cw + x] = to_byte(128.0 + 224.0 * (c.r - yl) / (2 * (1 - kKr)));
    }
  }
  return out;
}

namespace {

// The part of the frame an overlay covers, and its alpha at the given opacity.
struct Placement {
  std::uint32_t left = 0, top = 0, width = 0, height = 0;
  std::uint32_t scale = 0;  // opacity in 1/256
  const Overlay* overlay = nullptr;

  // x and y count from the overlay's own corner. A scale of 256 returns the stored alpha exactly;
  // 128 turns 255 into 127.
  std::uint32_t alpha(std::uint32_t x, std::uint32_t y) const {
    return (std::uint32_t{overlay->alpha[std::size_t{y} * overlay->picture.width() + x]} * scale) >> 8;
  }
  // Chroma takes the mean alpha of its 2x2 luma block, as ffmpeg's yuv420 overlay does.
  std::uint32_t chroma_alpha(std::uint32_t x, std::uint32_t y) const {
    return (alpha(2 * x, 2 * y) + alpha(2 * x + 1, 2 * y) + alpha(2 * x, 2 * y + 1) + alpha(2 * x + 1, 2 * y + 1)) >> 2;
  }
};

// Answers nothing when the overlay is invisible or starts beyond the frame's right or bottom edge.
std::optional<Placement> place(const Frame& frame, const Overlay& overlay, double opacity) {
  if (!(opacity > 0)) return std::nullopt;
  Placement p;
  p.overlay = &overlay;
  p.scale = static_cast<std::uint32_t>(std::lround(std::min(opacity, 1.0) * 256));
  // Even corners keep luma and chroma aligned: a left of 101 becomes 100, chroma column 50.
  p.left = overlay.left & ~1u;
  p.top = overlay.top & ~1u;
  // Must come before the subtractions below, which would wrap around for a corner outside the
  // frame.
  if (p.left >= frame.width() || p.top >= frame.height()) return std::nullopt;
  // Cuts off what overhangs: a 200 wide picture at left 1000 in a 1080 wide frame covers 80
  // columns.
  p.width = std::min(overlay.picture.width(), frame.width() - p.left) & ~1u;
  p.height = std::min(overlay.picture.height(), frame.height() - p.top) & ~1u;
  return p;
}

// Calls paint(frame plane, frame index, overlay plane value, alpha) for every covered sample
// of the three planes.
template <class Paint>
void each_sample(Frame& frame, const Placement& p, Paint paint) {
  const Frame& pic = p.overlay->picture;
  for (std::uint32_t y = 0; y < p.height; ++y) {
    const std::size_t dst = std::size_t{p.top + y} * frame.width() + p.left;
    const std::uint8_t* src = pic.y() + std::size_t{y} * pic.width();
    for (std::uint32_t x = 0; x < p.width; ++x) paint(0, dst + x, src[x], p.alpha(x, y));
  }
  // Chroma positions are half the luma ones, exact because place() left the corner and size even.
  for (std::uint32_t y = 0; y < p.height / 2; ++y) {
    const std::size_t dst = std::size_t{p.top / 2 + y} * frame.chroma_width() + p.left / 2;
    const std::size_t src = std::size_t{y} * pic.chroma_width();
    for (std::uint32_t x = 0; x < p.width / 2; ++x) {
      const std::uint32_t a = p.chroma_alpha(x, y);
      paint(1, dst + x, pic.u()[src + x], a);
      paint(2, dst + x, pic.v()[src + x], a);
    }
  }
}

std::uint8_t* plane_of(Frame& frame, int plane) {
  return plane == 0 ? frame.y() : plane == 1 ? frame.u() : frame.v();
}

}  // namespace

// The frame counts as opaque, so its samples are simply mixed and no alpha is kept.
void blend_overlay(Frame& frame, const Overlay& overlay, double opacity) {
  const auto p = place(frame, overlay, opacity);
  if (!p) return;
  each_sample(frame, *p, [&](int plane, std::size_t at, std::uint8_t value, std::uint32_t a) {
    std::uint8_t& under = plane_of(frame, plane)[at];
    under = blend(under, value, a);
  });
}

// `alpha` must hold one byte per luma sample of `colours`; it is updated along with the colours.
void composite_overlay(Frame& colours, std::vector<std::uint8_t>& alpha, const Overlay& overlay,
                       double opacity) {
  const auto p = place(colours, overlay, opacity);
  if (!p) return;
  // The layer's alpha per chroma sample, read before its luma alpha changes.
  const std::uint32_t cw = colours.chroma_width();
  // each_sample() finishes the luma plane first, so by the chroma pass `alpha` already includes
  // this overlay. The copy spans the whole frame to share the chroma planes' index.
  std::vector<std::uint32_t> chroma_alpha(std::size_t{cw} * colours.chroma_height());
  for (std::uint32_t y = 0; y < colours.chroma_height(); ++y) {
    for (std::uint32_t x = 0; x < cw; ++x) {
      const std::size_t at = std::size_t{2 * y} * colours.width() + 2 * x;
      chroma_alpha[std::size_t{y} * cw + x] =
          (alpha[at] + alpha[at + 1] + alpha[at + colours.width()] + alpha[at + colours.width() + 1]) >> 2;
    }
  }
  // Straight alpha "over": the new alpha is a + A(1 - a), the colour the alpha-weighted mean.
  each_sample(colours, *p, [&](int plane, std::size_t at, std::uint8_t value, std::uint32_t a) {
    const std::uint32_t under_alpha = plane == 0 ? alpha[at] : chroma_alpha[at];
    // What still shows through of the layer. As it is at most 255 - a, the total fits a byte: 128
    // over 128 keeps 64 and totals 192.
    const std::uint32_t kept = div255(under_alpha * (255 - a));
    const std::uint32_t total = a + kept;
    std::uint8_t& colour = plane_of(colours, plane)[at];
    // Half the total is added to round: 200 at alpha 128 over 100 with 64 kept gives (25600 + 6400
    // + 96) / 192 = 167. Where both are clear the colour stays, avoiding a division by zero.
    if (total > 0) colour = static_cast<std::uint8_t>((std::uint32_t{value} * a + std::uint32_t{colour} * kept + total / 2) / total);
    if (plane == 0) alpha[at] = static_cast<std::uint8_t>(total);
  });
}

}  // namespace lm
