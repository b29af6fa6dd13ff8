#pragma once
// One picture becomes one short silent MP4 clip: the six motion effects, the frame arithmetic,
// the picture a clip is painted from, and the encoder arguments every encode shares.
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

// A run of a clip's frames: from frame `first` (0-based), `count` frames; a count of 0 means
// every frame of the clip. A piece of a clip shows exactly the frames the whole clip shows there.
struct FrameRange {
  std::int64_t first = 0;
  std::int64_t count = 0;
};

// Every frame of a clip is painted by the program from the clip's source picture, which ffmpeg
// decodes, scales and composes by the picture's decided fit mode (picture_fit) once per picture
// into one raw yuv420p BT.709 frame: for a clip with an effect, the work picture (the composed
// picture at the work size of ClipNumbers); for a still, the composed picture at the frame's
// size. The motion then moves the composed picture as a whole.
bool is_still(const std::string& effect);
// The filter of the work picture, and of a still's picture, for the given output size.
std::string work_picture_filter(std::uint32_t width, std::uint32_t height, Fit fit);
std::string still_picture_filter(std::uint32_t width, std::uint32_t height, Fit fit);
// The size of a clip's source picture: the work size, or the output size for a still.
struct PictureSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
PictureSize source_picture_size(std::uint32_t width, std::uint32_t height, const std::string& effect);
// The full argument list that writes a clip's source picture as one raw frame to `output`.
std::vector<std::string> source_picture_args(const RenderSettings& settings, const std::string& picture,
                                             std::uint32_t width, std::uint32_t height,
                                             const std::string& effect, const std::string& output, Fit fit);
// The input arguments that decode the picture ("-f image2 ... -i picture").
std::vector<std::string> picture_input_args(const std::string& picture);

// The encoder's input: painted frames of `bands` frame heights each on its standard input.
std::vector<std::string> painted_input_args(std::uint32_t width, std::uint32_t height,
                                            std::uint32_t fps, int bands,
                                            const std::string& pixel_format = "yuv420p");
// What every encode of painted frames ends with: the job's encoder, the exact frame count,
// faststart, the output.
std::vector<std::string> painted_output_args(const RenderSettings& settings, std::int64_t frames,
                                             const std::string& output);
// The full argument list that encodes `frames` painted frames of one picture into `output`.
std::vector<std::string> clip_args(const RenderSettings& settings, std::uint32_t width,
                                   std::uint32_t height, std::int64_t frames,
                                   const std::string& output);

// The encoder's name and option group, the bitrate, and "-pix_fmt yuv420p". For libx264 the
// bitrate (parse_bitrate) is a ceiling beside the group's CRF: "-maxrate" and "-bufsize" bits,
// "-rc_init_occupancy" half that; a text it does not read adds nothing. Other encoders get
// "-b:v" (bitrate_arg) unless their group already sets one.
std::vector<std::string> encoder_args(const EncoderChoice& encoder, const std::string& bitrate);

// Renders one clip, its frames painted as frames place.first_frame.. of its video; on failure
// the output file is removed and the error returned (run_ffmpeg's, or the painter's).
Status render_clip(const RenderSettings& settings, const std::string& picture, std::uint32_t width,
                   std::uint32_t height, double duration, const std::string& effect,
                   const std::string& output, const VideoPlace& place = {});
// The same with its source picture from a batch's sources.
class WorkPictures;
Status render_clip(const RenderSettings& settings, WorkPictures& sources, const std::string& picture,
                   std::uint32_t width, std::uint32_t height, double duration,
                   const std::string& effect, const std::string& output, const VideoPlace& place);

}  // namespace lm
