#pragma once
// The one colour standard of every video the program writes: BT.709 primaries, transfer and
// matrix, limited range. Pictures enter in whatever their file declares (JPEG: BT.601 full
// range; PNG, WebP, BMP: sRGB, whose primaries are BT.709's) and are converted once, with the
// BT.709 matrix, where they become video; every encode then tags its stream the same way, so
// players never guess (an untagged HD stream is shown as BT.709 anyway, a tagged BT.601 one
// is not).
#include <string>
#include <vector>

namespace lm {

// Options to append to a "scale" filter (after its size options) so that it writes BT.709
// limited-range YUV whatever its input frames declare.
std::string bt709_scale_options();
// Filter text for the end of a chain whose frames are already BT.709: marks the frames so that
// later conversions read them right.
std::string bt709_frame_tags();
// A whole filter ("scale", "format=yuv420p", tags) that brings any input to yuv420p BT.709
// limited range; for the chains that take frames from outside (joins, overlays).
std::string bt709_filter();
// Encoder options writing the tags into the H.264 stream (and the MP4 "colr" box).
std::vector<std::string> bt709_stream_args();

}  // namespace lm
