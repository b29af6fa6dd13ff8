#pragma once
// A picture laid over the painted frames of a video (the sticker, a title): its colours as
// yuv420p BT.709 limited range, a straight alpha per luma pixel, a place in the frame and the
// frames of the video it shows on. Blended the way ffmpeg's overlay blends yuv420p, so a
// sticker looks as it did when ffmpeg laid it on.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "render/frame.h"

namespace lm {

struct Overlay {
  // What makes this overlay's pixels and timing what they are (the sticker's file and its
  // facts, a title's text and style): part of the cache key of every piece it shows on.
  std::string identity;
  std::uint32_t left = 0;  // even; the overlay lies wholly inside the frame
  std::uint32_t top = 0;   // even
  Frame picture;           // even size
  std::vector<std::uint8_t> alpha;  // picture.width() x picture.height(), 0 clear .. 255 opaque
  // Frames of the video it shows on: from `first`, `count` frames (0: to the end), the last
  // `fade` of them fading out.
  std::int64_t first = 0;
  std::int64_t count = 0;
  std::int64_t fade = 0;

  // 0..1 at frame `frame` of the video.
  double opacity_at(std::int64_t frame) const;
};

// An overlay from straight-alpha RGBA bytes (sRGB, whose primaries are BT.709's), converted
// with the BT.709 matrix to limited range; odd sizes are padded with clear pixels.
Overlay overlay_from_rgba(std::span<const std::uint8_t> rgba, std::uint32_t width,
                          std::uint32_t height);

// Lays the overlay on the frame at the given opacity (0 leaves the frame as it is).
void blend_overlay(Frame& frame, const Overlay& overlay, double opacity);
// Lays it into a layer of straight-alpha colours (`alpha` per luma pixel of `colours`), the
// layer's own pixels showing through where the overlay is translucent.
void composite_overlay(Frame& colours, std::vector<std::uint8_t>& alpha, const Overlay& overlay,
                       double opacity);

}  // namespace lm
