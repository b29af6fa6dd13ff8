#pragma once
// Where a clip's camera looks on each frame: the exact, fractional view of its work picture,
// a function of the frame's index alone, so that any run of a clip's frames shows exactly what
// the whole clip shows there.
#include <cstdint>

#include "render/clip.h"

namespace lm {

// A rectangle of the work picture in its pixels (edges, not centres: the whole picture is
// 0, 0, width, height).
struct View {
  double left = 0;
  double top = 0;
  double width = 0;
  double height = 0;
};

struct ViewPath {
  std::uint32_t source_width = 0;   // of the work picture
  std::uint32_t source_height = 0;
  double zoom = 1.0;                // the clip's zoom factor, clamped
  std::int64_t frames = 2;          // of the whole clip
  int effect = -1;                  // index among effects(); -1: the whole picture throughout

  View at(std::int64_t frame) const;
};

// The path of a clip: the effect's motion over the work picture (ClipNumbers' work size), or
// the whole picture for a still or a zoom too small to move.
ViewPath clip_view_path(const ClipNumbers& n, const std::string& effect);

}  // namespace lm
