#pragma once
// One picture becomes one short silent MP4 clip: the six motion effects, their filter text,
// the frame arithmetic, and the encoder arguments every encode shares.
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "hw/report.h"
#include "render/settings.h"

namespace lm {

struct Effect {
  std::string id;
  std::string label;
};
// The six effects in their fixed order (also the random pool).
const std::vector<Effect>& effects();
// Position of an effect id among the six, or -1.
int effect_index(const std::string& id);

// The numbers a clip request comes down to, every value clamped so that no request can
// overflow or stall an encode: even sizes 2..16384, rate 1..120, zoom 1..10, 2..2,592,000
// frames (durations above 21,600 s count as 21,600 s), and the working size of the motion.
struct ClipNumbers {
  std::uint32_t width = 2;
  std::uint32_t height = 2;
  std::uint32_t fps = 1;
  double zoom = 1.0;
  std::int64_t frames = 2;
  std::uint32_t work_width = 2;
  std::uint32_t work_height = 2;
};
ClipNumbers clip_numbers(std::uint32_t width, std::uint32_t height, std::uint32_t fps, double zoom,
                         double duration);
// The "-t" value of a still clip: at least one frame, at most 21,600 s, never negative.
double still_duration(double duration, std::uint32_t fps);

// A run of a clip's frames: from frame `first` (0-based), `count` frames; a count of 0 means
// every frame of the clip. A piece of a clip shows exactly the frames the whole clip shows there.
struct FrameRange {
  std::int64_t first = 0;
  std::int64_t count = 0;
};

// The value of "-vf" for a clip of the given output size, frame rate, zoom, duration, effect;
// with a range, the motion of just those frames of the whole clip.
std::string clip_filter(std::uint32_t width, std::uint32_t height, std::uint32_t fps, double zoom,
                        double duration, const std::string& effect, FrameRange range = {});
// A moving clip is drawn from its work picture: the picture scaled and cropped to the work size
// (ClipNumbers) as BT.709 yuv420p. The pieces of a video with transitions share it, made once
// per picture into a raw file, so that no piece decodes and scales the large picture again;
// the frames drawn from it are exactly those drawn from the picture.
// The filter that makes the work picture of a clip of the given output size.
std::string work_picture_filter(std::uint32_t width, std::uint32_t height);
// The full argument list that writes the work picture as one raw yuv420p frame to `output`.
std::vector<std::string> work_picture_args(const RenderSettings& settings, const std::string& picture,
                                           std::uint32_t width, std::uint32_t height,
                                           const std::string& output);
// The size in bytes of that raw frame.
std::uint64_t work_picture_bytes(std::uint32_t width, std::uint32_t height);
// Whether a clip with this effect moves under the settings (a still has no work picture).
bool clip_moves(const RenderSettings& settings, const std::string& effect);

// The input arguments and the "-vf" value of a clip's frames `range`: from the work picture
// `work` (a file work_picture_args wrote) when given and the clip moves, else from the picture.
struct ClipInput {
  std::vector<std::string> args;
  std::string filter;
};
ClipInput clip_input(const RenderSettings& settings, const std::string& picture, std::uint32_t width,
                     std::uint32_t height, double duration, const std::string& effect,
                     FrameRange range, const std::string& work = "");

// The input arguments ("-f image2 ... -i picture", looped for a still) of a clip or of a range of
// its frames.
std::vector<std::string> clip_input_args(const RenderSettings& settings, const std::string& picture,
                                         double duration, const std::string& effect,
                                         FrameRange range = {});
// The full argument list handed to run_ffmpeg.
std::vector<std::string> clip_args(const RenderSettings& settings, const std::string& picture,
                                   std::uint32_t width, std::uint32_t height, double duration,
                                   const std::string& effect, const std::string& output);

// The encoder's name and option group, the bitrate, and "-pix_fmt yuv420p". For libx264 the
// bitrate (parse_bitrate) is a ceiling beside the group's CRF: "-maxrate" bits, "-bufsize" twice
// that; a text it does not read adds nothing. Other encoders get "-b:v" (bitrate_arg) unless
// their group already sets one.
std::vector<std::string> encoder_args(const EncoderChoice& encoder, const std::string& bitrate);

// Renders one clip; on failure the output file is removed and run_ffmpeg's error returned.
Status render_clip(const RenderSettings& settings, const std::string& picture, std::uint32_t width,
                   std::uint32_t height, double duration, const std::string& effect,
                   const std::string& output);

}  // namespace lm
