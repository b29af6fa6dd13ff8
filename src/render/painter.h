#pragma once
// Paints one frame: the exact fractional view of a work picture resampled to the output size
// with zimg (Catmull-Rom on luma and chroma, each plane at its own MPEG-2 siting), BT.709
// limited range in and out, so no colour is converted. One painter per thread.
#include <cstdint>
#include <memory>
#include <vector>

#include "core/result.h"
#include "render/frame.h"
#include "render/planes.h"
#include "render/view_path.h"

namespace lm {

class Painter {
 public:
  Painter(std::uint32_t width, std::uint32_t height);
  ~Painter();
  Painter(const Painter&) = delete;
  Painter& operator=(const Painter&) = delete;

  // Paints `view` of `source` into `out`, which takes the painter's size. The view must lie
  // inside the source; pixels just outside it are read for the kernel where the source has
  // them. Error: the resampler's own text (a view it cannot take).
  Status paint(const Planes& source, const View& view, Frame& out);

 private:
  std::uint32_t width_;
  std::uint32_t height_;
  Planes painted_;
  std::vector<std::uint8_t> scratch_;  // the resampler's working memory, kept across frames
};

}  // namespace lm
