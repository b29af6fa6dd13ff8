/*
 * Resamples a fractional view of a yuv420p source to the painter's fixed output size. Each paint
 * builds a fresh zimg graph, since the view is part of the graph's input format, then runs it into
 * the aligned picture `painted_` and packs those rows into the caller's frame. `painted_` and
 * `scratch_` are reused and overwritten by successive calls, so two paints on one painter must not
 * overlap.
 */
#include "render/painter.h"

#include <zimg.h>

#include <cstring>
#include <memory>

namespace lm {

namespace {

constexpr std::size_t kAlign = 64;

struct GraphFree {
  void operator()(zimg_filter_graph* graph) const { zimg_filter_graph_free(graph); }
};
using Graph = std::unique_ptr<zimg_filter_graph, GraphFree>;

zimg_image_format bt709_format(std::uint32_t width, std::uint32_t height) {
  zimg_image_format f;
  zimg_image_format_default(&f, ZIMG_API_VERSION);
  f.width = width;
  f.height = height;
  f.pixel_type = ZIMG_PIXEL_BYTE;
  f.subsample_w = 1;
  f.subsample_h = 1;
  f.color_family = ZIMG_COLOR_YUV;
  f.matrix_coefficients = ZIMG_MATRIX_BT709;
  f.transfer_characteristics = ZIMG_TRANSFER_BT709;
  f.color_primaries = ZIMG_PRIMARIES_BT709;
  f.depth = 8;
  f.pixel_range = ZIMG_RANGE_LIMITED;
  f.chroma_location = ZIMG_CHROMA_LEFT;
  return f;
}

Error resampler_error() {
  char text[256] = {};
  zimg_get_last_error(text, sizeof text);
  return Error{ErrorKind::Failed, std::string("画面绘制失败：") + text};
}

}  // namespace

Painter::Painter(std::uint32_t width, std::uint32_t height)
    : width_(width), height_(height), painted_(width, height) {}

Painter::~Painter() = default;

Status Painter::paint(const Planes& source, const View& view, Frame& out) {
  zimg_image_format from = bt709_format(source.width(), source.height());
  // The active region takes fractional offsets and sizes, so a slowly moving view shifts by parts
  // of a pixel instead of jumping whole ones.
  from.active_region.left = view.left;
  from.active_region.top = view.top;
  from.active_region.width = view.width;
  from.active_region.height = view.height;
  const zimg_image_format to = bt709_format(width_, height_);
  zimg_graph_builder_params params;
  zimg_graph_builder_params_default(&params, ZIMG_API_VERSION);
  // Catmull-Rom: as sharp as a cubic gets without ringing much, on both luma and chroma.
  params.resample_filter = ZIMG_RESIZE_BICUBIC;
  params.filter_param_a = 0.0;
  params.filter_param_b = 0.5;
  params.resample_filter_uv = ZIMG_RESIZE_BICUBIC;
  params.filter_param_a_uv = 0.0;
  params.filter_param_b_uv = 0.5;
  const Graph graph(zimg_filter_graph_build(&from, &to, &params));
  if (!graph) return std::unexpected(resampler_error());
  std::size_t tmp_size = 0;
  if (zimg_filter_graph_get_tmp_size(graph.get(), &tmp_size) != ZIMG_ERROR_SUCCESS) {
    return std::unexpected(resampler_error());
  }
  // Grows but never shrinks. The extra kAlign bytes leave room to move the start up to a 64-byte
  // boundary, and the address is taken after the resize because that may move the buffer. An
  // address 16 past a boundary moves by 48; an aligned one gives 64 % 64 = 0 and stays.
  if (scratch_.size() < tmp_size + kAlign) scratch_.resize(tmp_size + kAlign);
  const auto at = reinterpret_cast<std::uintptr_t>(scratch_.data());
  void* tmp = scratch_.data() + ((kAlign - at % kAlign) % kAlign);

  zimg_image_buffer_const src;
  std::memset(&src, 0, sizeof src);
  src.version = ZIMG_API_VERSION;
  zimg_image_buffer dst;
  std::memset(&dst, 0, sizeof dst);
  dst.version = ZIMG_API_VERSION;
  for (int p = 0; p < 3; ++p) {
    src.plane[p].data = source.base(p);
    src.plane[p].stride = static_cast<std::ptrdiff_t>(source.stride(p));
    // ZIMG_BUFFER_MAX says the whole plane is in memory, not a ring of a few lines.
    src.plane[p].mask = ZIMG_BUFFER_MAX;
    dst.plane[p].data = painted_.base(p);
    dst.plane[p].stride = static_cast<std::ptrdiff_t>(painted_.stride(p));
    dst.plane[p].mask = ZIMG_BUFFER_MAX;
  }
  if (zimg_filter_graph_process(graph.get(), &src, &dst, tmp, nullptr, nullptr, nullptr, nullptr) !=
      ZIMG_ERROR_SUCCESS) {
    return std::unexpected(resampler_error());
  }
  // Reached only once resampling has succeeded, so a failed paint leaves `out` untouched.
  if (out.width() != width_ || out.height() != height_) out = Frame(width_, height_);
  painted_.copy_to_packed(out.bytes());
  return {};
}

}  // namespace lm
