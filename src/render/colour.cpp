#include "render/colour.h"

namespace lm {

// swscale's default rounding, on its same-size path, leaves grey a step off neutral.
std::string bt709_scale_options() {
  return ":out_color_matrix=bt709:out_range=tv:flags=bicubic+accurate_rnd+full_chroma_int";
}

std::string bt709_frame_tags() {
  return "setparams=range=tv:color_primaries=bt709:color_trc=bt709:colorspace=bt709";
}

std::string bt709_filter() {
  return "scale=w=iw:h=ih" + bt709_scale_options() + ",format=yuv420p," + bt709_frame_tags();
}

std::vector<std::string> bt709_stream_args() {
  return {"-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace", "bt709",
          "-color_range", "tv"};
}

}  // namespace lm
