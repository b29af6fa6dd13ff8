/*
 * Works out the numbers and ffmpeg arguments for a clip and runs its encode. clip_numbers reduces
 * a request to bounded sizes, rate and frame count, and the other functions take their sizes from
 * it so that they agree. render_clip loads the source picture, builds a feed of painted frames
 * from it and hands that feed to the encoder together with the arguments of clip_args. Those
 * arguments are assembled in ffmpeg's order: the options of the piped input, then the filter, the
 * encoder group and the output path.
 */
#include "render/clip.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "core/text.h"
#include "media/file_arg.h"
#include "media/frame_side.h"
#include "media/picture_kind.h"
#include "media/runner.h"
#include "platform/native_path.h"
#include "render/bitrate.h"
#include "render/colour.h"
#include "render/fit.h"
#include "render/frame_feed.h"
#include "render/work_picture.h"

namespace lm {

namespace {

constexpr double kMaxSeconds = 21600.0;
constexpr double kMaxZoom = 10.0;

// The scaled side is cut down to an even number, as yuv420p halves both sides for its colour
// planes: 1082 * 1.5 = 1623 becomes 1622. The result is never smaller than the output side.
std::uint32_t work_side(std::uint32_t side, double scale) {
  const auto scaled = static_cast<std::uint32_t>(round_half_away(side * scale));
  if (scaled == 0 || (scaled & ~1u) < side) return side;
  return scaled & ~1u;
}

}  // namespace

const std::vector<Effect>& effects() {
  // Built on the first call and kept until the program ends, so the returned reference stays
  // valid. effect_index returns positions in this list, so reordering it changes the indexes.
  static const std::vector<Effect> list{
      {"zoom-in", "由远及近（放大）"}, {"zoom-out", "由近到远（缩小）"}, {"pan-left", "从左到右"},
      {"pan-right", "从右到左"},       {"pan-down", "从上到下"},         {"pan-up", "从下到上"},
  };
  return list;
}

int effect_index(const std::string& id) {
  const auto& list = effects();
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].id == id) return static_cast<int>(i);
  }
  return -1;
}

ClipNumbers clip_numbers(std::uint32_t width, std::uint32_t height, std::uint32_t fps, double zoom,
                         double duration) {
  ClipNumbers n;
  n.width = even_side(width);
  n.height = even_side(height);
  n.fps = std::clamp<std::uint32_t>(fps, 1, 120);
  // NaN, infinity and anything up to 1 all mean no zoom; only finite values above the limit are
  // cut to it.
  n.zoom = (std::isfinite(zoom) && zoom > 1.0) ? std::min(zoom, kMaxZoom) : 1.0;
  // NaN stays NaN through min and rounds to 0 frames, which the floor of 2 then covers.
  const double seconds = duration > kMaxSeconds ? kMaxSeconds : duration;
  // 3 s at 30 fps gives 90 frames; zero, negative and very short durations give 2.
  n.frames = std::max<std::int64_t>(round_half_away(seconds * n.fps), 2);
  // The motion gets a larger picture to move over, aiming at 2880 on the longer side but at most
  // doubling: 1920x1080 works at 2880x1620, 640x360 at 1280x720, and 3840x2160 keeps its size.
  const double scale = std::clamp(2880.0 / std::max(n.width, n.height), 1.0, 2.0);
  n.work_width = work_side(n.width, scale);
  n.work_height = work_side(n.height, scale);
  return n;
}

// Only the empty name is a still; an unknown effect id counts as an effect here.
bool is_still(const std::string& effect) { return effect.empty(); }

std::string work_picture_filter(std::uint32_t width, std::uint32_t height, Fit fit) {
  // Rate, zoom and duration are placeholders, since the sizes depend on width and height alone.
  const ClipNumbers n = clip_numbers(width, height, 1, 1.0, 1.0);
  return fit_filter(fit, n.work_width, n.work_height);
}

std::string still_picture_filter(std::uint32_t width, std::uint32_t height, Fit fit) {
  const ClipNumbers n = clip_numbers(width, height, 1, 1.0, 1.0);
  return fit_filter(fit, n.width, n.height) + ",setsar=1," + bt709_frame_tags();
}

// Has to choose between the sizes in the same way as source_picture_args chooses its filter: the
// raw frame has no header, so its reader must know the size from elsewhere.
PictureSize source_picture_size(std::uint32_t width, std::uint32_t height, const std::string& effect) {
  const ClipNumbers n = clip_numbers(width, height, 1, 1.0, 1.0);
  if (is_still(effect)) return {n.width, n.height};
  return {n.work_width, n.work_height};
}

std::vector<std::string> picture_input_args(const std::string& picture) {
  // A picture name is never a pattern: "%d" or "*" in it must not select other files.
  std::vector<std::string> args{"-f", "image2", "-pattern_type", "none"};
  // The decoder follows the file's contents, not its extension (a PNG saved as ".jpg").
  if (const auto kind = sniff_picture(picture)) args.insert(args.end(), {"-c:v", kind->decoder});
  // ffmpeg applies options to the file that follows them, so the decoder choice has to stand
  // before "-i". For an unrecognised picture no decoder is named and ffmpeg picks one.
  args.insert(args.end(), {"-i", file_arg(picture)});
  return args;
}

std::vector<std::string> source_picture_args(const RenderSettings& settings, const std::string& picture,
                                             std::uint32_t width, std::uint32_t height,
                                             const std::string& effect, const std::string& output, Fit fit) {
  (void)settings;
  std::vector<std::string> args{"-y"};
  const auto input = picture_input_args(picture);
  args.insert(args.end(), input.begin(), input.end());
  const std::string filter =
      is_still(effect) ? still_picture_filter(width, height, fit) : work_picture_filter(width, height, fit);
  args.insert(args.end(), {"-vf", filter, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "yuv420p",
                           file_arg(output)});
  return args;
}

std::vector<std::string> painted_input_args(std::uint32_t width, std::uint32_t height,
                                            std::uint32_t fps, int bands,
                                            const std::string& pixel_format) {
  // The bands are stacked in one tall frame: two bands of 1920x1080 make "1920x2160".
  const std::string size = std::to_string(width) + "x" + std::to_string(height * static_cast<std::uint32_t>(bands));
  // Raw data on a pipe cannot describe itself, so format, size and rate all have to come before
  // "-i".
  return {"-f",          "rawvideo", "-pix_fmt",   pixel_format, "-video_size", size,
          "-framerate",  std::to_string(std::clamp<std::uint32_t>(fps, 1, 120)),
          "-i",          "pipe:0"};
}

std::vector<std::string> painted_output_args(const RenderSettings& settings, std::int64_t frames,
                                             const std::string& output) {
  std::vector<std::string> args = encoder_args(settings.encoder, settings.bitrate);
  // The same clamp as in clip_numbers and painted_input_args: a rate of 0 becomes 1 in all three,
  // so the frame count still matches the length.
  args.insert(args.end(), {"-r", std::to_string(std::clamp<std::uint32_t>(settings.fps, 1, 120)),
                           "-frames:v", std::to_string(frames), "-an", "-movflags", "+faststart", "-f",
                           "mp4", file_arg(output)});
  return args;
}

std::vector<std::string> clip_args(const RenderSettings& settings, std::uint32_t width,
                                   std::uint32_t height, std::int64_t frames,
                                   const std::string& output) {
  std::vector<std::string> args{"-y"};
  const auto input = painted_input_args(width, height, settings.fps, 1);
  args.insert(args.end(), input.begin(), input.end());
  // Raw frames carry no colour description: they are marked as what the painter wrote.
  args.insert(args.end(), {"-vf", bt709_frame_tags()});
  const auto output_args = painted_output_args(settings, frames, output);
  args.insert(args.end(), output_args.begin(), output_args.end());
  return args;
}

std::vector<std::string> encoder_args(const EncoderChoice& encoder, const std::string& bitrate) {
  std::vector<std::string> args{"-c:v", encoder.name};
  args.insert(args.end(), encoder.opts.begin(), encoder.opts.end());
  if (encoder.name == "libx264") {
    // The CRF keeps the quality; the bitrate only caps it, so a calm picture stays small and a
    // busy one never exceeds what the user asked for. x264 starts a clip with its buffer
    // nearly full and may spend that at once: a buffer of one second, half full at the start,
    // keeps even a clip of a second or two under the ceiling.
    if (const auto bits = parse_bitrate(bitrate)) {
      // "6M" gives a ceiling and a buffer of 6000000 bits, with 3000000 at the start.
      args.insert(args.end(), {"-maxrate", std::to_string(*bits), "-bufsize", std::to_string(*bits),
                               "-rc_init_occupancy", std::to_string(*bits / 2)});
    }
  } else {
    bool has_bitrate = false;
    // Stops one short of the end, because an option name in last place would have no value. The
    // prefix test also finds forms such as "-b:v:0".
    for (std::size_t i = 0; i + 1 < encoder.opts.size(); ++i) {
      if (encoder.opts[i].starts_with("-b:v")) has_bitrate = true;
    }
    const std::string rate = bitrate_arg(bitrate);
    if (!has_bitrate && !rate.empty()) {
      args.push_back("-b:v");
      args.push_back(rate);
    }
  }
  args.push_back("-pix_fmt");
  args.push_back("yuv420p");
  const auto tags = bt709_stream_args();
  args.insert(args.end(), tags.begin(), tags.end());
  return args;
}

Status render_clip(const RenderSettings& settings, const std::string& picture, std::uint32_t width,
                   std::uint32_t height, double duration, const std::string& effect,
                   const std::string& output, const VideoPlace& place) {
  // These sources serve this one call only; a batch passes its own to the overload below.
  WorkPictures sources(settings, width, height);
  return render_clip(settings, sources, picture, width, height, duration, effect, output, place);
}

Status render_clip(const RenderSettings& settings, WorkPictures& sources, const std::string& picture,
                   std::uint32_t width, std::uint32_t height, double duration,
                   const std::string& effect, const std::string& output, const VideoPlace& place) {
  const ClipNumbers n = clip_numbers(width, height, settings.fps, settings.zoom, duration);
  // The lambda gathers the failures of loading and encoding into one result, so the cleanup below
  // covers both.
  Status result = [&]() -> Status {
    auto source = sources.load(picture, effect);
    if (!source) return fail(source.error());
    // The feed is given the address of the loaded picture, so source has to stay in scope until
    // encode_feed returns.
    FrameFeed feed = FrameFeed::body({&*source, clip_view_path(n, effect), 0}, n.width, n.height,
                                     n.frames, place);
    // The length passed on follows from the frame count, not the requested duration: 0.01 s at 30
    // fps is 2 frames, about 0.067 s.
    return encode_feed(settings, feed, clip_args(settings, n.width, n.height, n.frames, output),
                       static_cast<double>(n.frames) / n.fps);
  }();
  if (!result) {
    // An error while removing is ignored, so the caller gets the failure that stopped the render.
    std::error_code ec;
    std::filesystem::remove(platform::native_path(output), ec);
  }
  return result;
}

}  // namespace lm
