/*
 * Paints overlays and black fades into frames, and describes the same effect as cache key text.
 * Painting, layering and key building all work from frame indices in the whole video and the same
 * overlay opacities, so the conditions in the key must stay in step with those in the painting.
 */
#include "render/decor.h"

#include <algorithm>

namespace lm {

namespace {

// 0 (black) .. 1 (as painted) for frame `frame` of the fades.
double fade_level(const FrameDecor& d, std::int64_t frame) {
  // With fade_in 10, frame 0 gives 0, frame 5 gives 0.5 and frame 10 gives 1. With 100 frames and
  // fade_out 10, frame 89 is still 1, frame 90 gives 0.9 and frame 99 gives 0. Where the fades
  // overlap, the darker level counts.
  double level = 1.0;
  if (d.fade_in > 0 && frame < d.fade_in) {
    level = std::min(level, static_cast<double>(std::max<std::int64_t>(frame, 0)) / static_cast<double>(d.fade_in));
  }
  if (d.fade_out > 0 && d.total_frames > 0) {
    const std::int64_t last = d.total_frames - 1;
    if (frame > last - d.fade_out) {
      level = std::min(level, static_cast<double>(std::max<std::int64_t>(last - frame, 0)) /
                                  static_cast<double>(d.fade_out));
    }
  }
  return level;
}

// Scales each sample's distance from black (luma 16, chroma 128) in 16-bit fixed point. Division
// truncates toward zero, so the rounding half takes the sign of the distance. At level 0.5, luma
// 116 becomes 66 and chroma 28 becomes 78.
void darken(Frame& picture, double level) {
  const auto scale = static_cast<std::int32_t>(level * 65536.0 + 0.5);
  const auto toward = [scale](std::uint8_t* p, std::size_t n, std::int32_t base) {
    for (std::size_t i = 0; i < n; ++i) {
      const std::int32_t d = static_cast<std::int32_t>(p[i]) - base;
      p[i] = static_cast<std::uint8_t>(base + ((d * scale + (d >= 0 ? 32768 : -32768)) / 65536));
    }
  };
  const std::size_t luma = std::size_t{picture.width()} * picture.height();
  toward(picture.y(), luma, 16);
  toward(picture.u(), luma / 4, 128);
  toward(picture.v(), luma / 4, 128);
}

std::string number(std::int64_t value) { return std::to_string(value); }

}  // namespace

void FrameDecor::apply(Frame& picture, std::int64_t frame) const {
  // Overlays go first so that the fade darkens them together with the picture.
  for (const Overlay& overlay : overlays) blend_overlay(picture, overlay, overlay.opacity_at(frame));
  fade(picture, frame);
}

void FrameDecor::fade(Frame& picture, std::int64_t frame) const {
  const double level = fade_level(*this, frame);
  if (level < 1.0) darken(picture, level);
}

void FrameDecor::layer(std::int64_t frame, Frame& colours, std::vector<std::uint8_t>& alpha) const {
  // Alpha is cleared on every call, so a buffer reused between frames carries nothing over.
  alpha.assign(std::size_t{colours.width()} * colours.height(), 0);
  for (const Overlay& overlay : overlays) composite_overlay(colours, alpha, overlay, overlay.opacity_at(frame));
  // Darkening the layer's colours darkens what it lays on alike: both are linear.
  fade(colours, frame);
}

bool FrameDecor::overlays_show(std::int64_t first, std::int64_t count) const {
  for (const Overlay& o : overlays) {
    // A count below 1 is treated as one frame, as in key_for.
    for (std::int64_t f = first; f < first + std::max<std::int64_t>(count, 1); ++f) {
      if (o.opacity_at(f) > 0) return true;
    }
  }
  return false;
}

std::string FrameDecor::key_for(std::int64_t first, std::int64_t count) const {
  const std::int64_t end = first + std::max<std::int64_t>(count, 1);
  std::string key;
  for (const Overlay& o : overlays) {
    bool seen = false, whole = true;
    for (std::int64_t f = first; f < end; ++f) {
      const double op = o.opacity_at(f);
      seen = seen || op > 0;
      whole = whole && op >= 1.0;
    }
    // An overlay invisible throughout the piece adds nothing, and one fully opaque throughout adds
    // just its identity, so pieces at different positions can share an entry.
    if (!seen) continue;
    key += "|o" + o.identity;
    // A piece that the overlay covers only in part depends on where it starts and ends.
    if (!whole) key += "@" + number(o.first - first) + "+" + number(o.count) + "-" + number(o.fade);
  }
  if (fade_in > 0 && first < fade_in) key += "|i" + number(fade_in) + "@" + number(first);
  // With 100 frames and fade_out 10, a piece ending before frame 90 is untouched; one that
  // includes frame 90 gets the mark, matching fade_level.
  if (fade_out > 0 && total_frames > 0 && end > total_frames - fade_out) {
    key += "|e" + number(fade_out) + "@" + number(total_frames - first);
  }
  return key;
}

}  // namespace lm
