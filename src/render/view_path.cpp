#include "render/view_path.h"

#include <algorithm>

namespace lm {

namespace {

constexpr double kStillZoom = 1.0001;

}  // namespace

View ViewPath::at(std::int64_t frame) const {
  const double W = source_width, H = source_height;
  if (effect < 0) return {0, 0, W, H};
  const double t = static_cast<double>(frame) / static_cast<double>(std::max<std::int64_t>(frames - 1, 1));
  // Zoom first, then the view's size, then its left and top edges, per effect in the order of
  // effects(): zoom in and out about the centre, then pans left, right, down and up.
  const double z = effect == 0 ? 1 + (zoom - 1) * t : effect == 1 ? zoom - (zoom - 1) * t : zoom;
  const double w = W / z, h = H / z;
  const double middle_x = (W - w) / 2, middle_y = (H - h) / 2;
  switch (effect) {
    case 2: return {(W - w) * t, middle_y, w, h};
    case 3: return {(W - w) * (1 - t), middle_y, w, h};
    case 4: return {middle_x, (H - h) * t, w, h};
    case 5: return {middle_x, (H - h) * (1 - t), w, h};
    default: return {middle_x, middle_y, w, h};
  }
}

ViewPath clip_view_path(const ClipNumbers& n, const std::string& effect) {
  ViewPath path;
  path.frames = n.frames;
  path.zoom = n.zoom;
  if (effect.empty()) {
    // A still's picture is already the frame.
    path.source_width = n.width;
    path.source_height = n.height;
    return path;
  }
  path.source_width = n.work_width;
  path.source_height = n.work_height;
  // Unknown ids move like zoom-in; a zoom of about 1 holds the whole picture.
  if (n.zoom > kStillZoom) path.effect = std::max(effect_index(effect), 0);
  return path;
}

}  // namespace lm
