#include "render/clip.h"

#include <algorithm>
#include <cctype>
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

namespace lm {

namespace {

constexpr double kMaxSeconds = 21600.0;
constexpr double kMaxZoom = 10.0;
constexpr double kStillZoom = 1.0001;

struct Motion {
  const char* z;
  const char* x;
  const char* y;
};

// Zoom, then the left and top edges of the view in the work picture, per effect in the order
// of effects(). {Z} is the zoom factor, {T} the progress 0..1 of the frame, {W}x{H} the work
// size and {w}x{h} the size of the view (work size divided by the zoom).
const Motion kMotions[] = {
    {"1+({Z}-1)*{T}", "({W}-{w})/2", "({H}-{h})/2"},
    {"{Z}-({Z}-1)*{T}", "({W}-{w})/2", "({H}-{h})/2"},
    {"{Z}", "({W}-{w})*{T}", "({H}-{h})/2"},
    {"{Z}", "({W}-{w})*(1-{T})", "({H}-{h})/2"},
    {"{Z}", "({W}-{w})/2", "({H}-{h})*{T}"},
    {"{Z}", "({W}-{w})/2", "({H}-{h})*(1-{T})"},
};

// The output frame index in each stage's expressions; the path of a frame is a function of this
// one term alone. perspective counts a frame before it evaluates it, zoompan after.
// Output pixels of slack around the view in the coarse stage, for the fine stage's kernel.
constexpr int kMargin = 3;

using Substitutions = std::vector<std::pair<std::string, std::string>>;

std::string fill(std::string text, const Substitutions& values) {
  for (const auto& [key, value] : values) {
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
      text.replace(at, key.size(), value);
      at += value.size();
    }
  }
  return text;
}

// The motion is drawn in two stages. zoompan can only cut whole work pixels (and even ones in
// 4:2:0), so it cuts a slightly larger whole-pixel window around the exact view and scales it
// to the output size plus a margin; perspective then resamples that with the exact fractional
// position and scale of the view, and a crop keeps the output size. Every expression first
// computes the same numbers into its registers:
//   0 zoom, 1-2 view size, 3-4 view left/top, 5-6 window size, 7-8 window left/top.
// zoompan takes its window height from the zoom (ih / zoom, truncated): the zoom is chosen as
// W / (window width + c), with c a little over one half so that neither the width nor the height
// it yields can sit on a rounding edge, and register 6 repeats zoompan's own arithmetic.
struct Stage {
  std::string prelude;  // the register program shared by every expression
  std::string c;        // the zoom offset above
};

Stage motion_stage(const ClipNumbers& n, const Motion& m, const std::string& frame) {
  const std::string W = std::to_string(n.work_width), H = std::to_string(n.work_height);
  const std::string P = std::to_string(n.width), Q = std::to_string(n.height);
  const std::string M = std::to_string(kMargin);
  const std::string T = std::string("(") + frame + ")/" + std::to_string(n.frames - 1);
  const Substitutions values{{"{Z}", shortest(n.zoom)}, {"{T}", T}, {"{W}", W}, {"{H}", H},
                             {"{w}", "ld(1)"},          {"{h}", "ld(2)"}};
  Stage s;
  s.c = shortest(0.5 + 1.0 / (4.0 * n.work_height));
  s.prelude = "st(0," + fill(m.z, values) + ");st(1," + W + "/ld(0));st(2," + H + "/ld(0));st(3," +
              fill(m.x, values) + ");st(4," + fill(m.y, values) + ");st(5,min(" + W +
              ",2*ceil(max(ld(1)*(1+2*" + M + "/" + P + ")+2,(ld(2)*(1+2*" + M + "/" + Q + ")+2)*" +
              W + "/" + H + ")/2)));st(6,min(" + H + ",floor(" + H + "*(ld(5)+" + s.c + ")/" + W +
              ")));st(7,2*floor(clip(ld(3)-" + M + "*ld(1)/" + P + ",0," + W +
              "-ld(5))/2));st(8,2*floor(clip(ld(4)-" + M + "*ld(2)/" + Q + ",0," + H + "-ld(6))/2))";
  return s;
}

// Source coordinate (pixel centres at whole numbers) of output column or row `at` of the fine
// stage, along one axis: view edge `edge` (register), view size `size` (register), window edge
// and size registers, and the coarse stage's size `coarse` against the output's `out`.
std::string fine_axis(const std::string& at, const char* edge, const char* size, const char* win,
                      const char* win_size, const std::string& coarse, const std::string& out) {
  const std::string scale = std::string("ld(") + size + ")*" + coarse + "/(ld(" + win_size + ")*" + out + ")";
  return std::string("(ld(") + edge + ")-ld(" + win + "))*" + coarse + "/ld(" + win_size + ")+(" + at +
         "+0.5)*" + scale + "-0.5";
}

// The motion of frames range.first.. of the whole clip. zoompan counts its own frames from 0
// and perspective counts one frame ahead of the frame it shows, so each stage's frame number
// is moved on by the first frame.
std::string motion_filter(const ClipNumbers& n, const Motion& m, FrameRange range) {
  const std::string first = std::to_string(range.first);
  const std::string coarse_frame = range.first == 0 ? "on" : "(on+" + first + ")";
  const std::string fine_frame = range.first == 0 ? "(on-1)" : "(on-1+" + first + ")";
  const std::int64_t frames = range.count > 0 ? range.count : n.frames - range.first;
  const Stage coarse = motion_stage(n, m, coarse_frame), fine = motion_stage(n, m, fine_frame);
  const std::string S = std::to_string(n.width + 2 * kMargin), U = std::to_string(n.height + 2 * kMargin);
  const std::string P = std::to_string(n.width), Q = std::to_string(n.height);
  const std::string W = std::to_string(n.work_width);
  auto expr = [](const Stage& s, const std::string& value) { return "'" + s.prelude + ";" + value + "'"; };
  std::string text = "zoompan=z=" + expr(coarse, W + "/(ld(5)+" + coarse.c + ")") +
                     ":x=" + expr(coarse, "ld(7)") + ":y=" + expr(coarse, "ld(8)") +
                     ":d=" + std::to_string(frames) + ":s=" + S + "x" + U + ":fps=" + std::to_string(n.fps) +
                     ",perspective=";
  // perspective's corners in its order: top left, top right, bottom left, bottom right.
  const std::pair<std::string, std::string> corners[] = {{"0", "0"}, {S, "0"}, {"0", U}, {S, U}};
  for (int k = 0; k < 4; ++k) {
    const std::string i = std::to_string(k);
    text += (k ? ":x" : "x") + i + "=" + expr(fine, fine_axis(corners[k].first, "3", "1", "7", "5", S, P)) +
            ":y" + i + "=" + expr(fine, fine_axis(corners[k].second, "4", "2", "8", "6", U, Q));
  }
  return text + ":interpolation=cubic:eval=frame,crop=" + P + ":" + Q + ":0:0";
}

std::uint32_t work_side(std::uint32_t side, double scale) {
  const auto scaled = static_cast<std::uint32_t>(round_half_away(side * scale));
  if (scaled == 0 || (scaled & ~1u) < side) return side;
  return scaled & ~1u;
}

bool is_motion(const std::string& effect, double zoom) { return !effect.empty() && zoom > kStillZoom; }

// The motion of a clip over its work picture (as work_picture_filter leaves it), tags included.
std::string motion_from_work(const ClipNumbers& n, const std::string& effect, FrameRange range) {
  const int index = std::max(effect_index(effect), 0);  // unknown ids move like zoom-in
  return "setsar=1," + motion_filter(n, kMotions[index], range) + ",setsar=1," + bt709_frame_tags();
}

}  // namespace

const std::vector<Effect>& effects() {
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
  n.zoom = (std::isfinite(zoom) && zoom > 1.0) ? std::min(zoom, kMaxZoom) : 1.0;
  // NaN stays NaN through min and rounds to 0 frames, which the floor of 2 then covers.
  const double seconds = duration > kMaxSeconds ? kMaxSeconds : duration;
  n.frames = std::max<std::int64_t>(round_half_away(seconds * n.fps), 2);
  const double scale = std::clamp(2880.0 / std::max(n.width, n.height), 1.0, 2.0);
  n.work_width = work_side(n.width, scale);
  n.work_height = work_side(n.height, scale);
  return n;
}

double still_duration(double duration, std::uint32_t fps) {
  const double rate = std::clamp<std::uint32_t>(fps, 1, 120);
  // An input "-t" of 0 with "-loop 1" means no limit at all: at least one frame.
  double d = std::isnan(duration) || duration < 0 ? 0.0 : std::min(duration, kMaxSeconds);
  return std::max(d, 1.0 / rate);
}

std::string clip_filter(std::uint32_t width, std::uint32_t height, std::uint32_t fps, double zoom,
                        double duration, const std::string& effect, FrameRange range) {
  const ClipNumbers n = clip_numbers(width, height, fps, zoom, duration);
  const std::string P = std::to_string(n.width), Q = std::to_string(n.height);
  const std::string tail = ",setsar=1," + bt709_frame_tags();
  if (effect.empty()) {
    return "scale=" + P + ":" + Q + ":force_original_aspect_ratio=decrease" + bt709_scale_options() +
           ",format=yuv420p,pad=" + P + ":" + Q + ":(ow-iw)/2:(oh-ih)/2:color=black" + tail;
  }
  const std::string prefix = work_picture_filter(width, height) + ",";
  if (!is_motion(effect, n.zoom)) return prefix + "setsar=1,scale=" + P + ":" + Q + tail;
  return prefix + motion_from_work(n, effect, range);
}

std::string work_picture_filter(std::uint32_t width, std::uint32_t height) {
  const ClipNumbers n = clip_numbers(width, height, 1, 1.0, 1.0);
  const std::string BW = std::to_string(n.work_width), BH = std::to_string(n.work_height);
  return "scale=" + BW + ":" + BH + ":force_original_aspect_ratio=increase" + bt709_scale_options() +
         ",format=yuv420p,crop=" + BW + ":" + BH;
}

bool clip_moves(const RenderSettings& settings, const std::string& effect) {
  return is_motion(effect, std::isfinite(settings.zoom) ? settings.zoom : 1.0);
}

std::vector<std::string> work_picture_args(const RenderSettings& settings, const std::string& picture,
                                           std::uint32_t width, std::uint32_t height,
                                           const std::string& output) {
  std::vector<std::string> args{"-y"};
  // Any moving effect reads the picture once, unlooped.
  const auto input = clip_input_args(settings, picture, 1.0, effects().front().id);
  args.insert(args.end(), input.begin(), input.end());
  args.insert(args.end(), {"-vf", work_picture_filter(width, height), "-frames:v", "1", "-f", "rawvideo",
                           "-pix_fmt", "yuv420p", file_arg(output)});
  return args;
}

std::uint64_t work_picture_bytes(std::uint32_t width, std::uint32_t height) {
  const ClipNumbers n = clip_numbers(width, height, 1, 1.0, 1.0);
  return std::uint64_t{n.work_width} * n.work_height * 3 / 2;
}

ClipInput clip_input(const RenderSettings& settings, const std::string& picture, std::uint32_t width,
                     std::uint32_t height, double duration, const std::string& effect,
                     FrameRange range, const std::string& work) {
  if (work.empty() || !clip_moves(settings, effect)) {
    return {clip_input_args(settings, picture, duration, effect, range),
            clip_filter(width, height, settings.fps, settings.zoom, duration, effect, range)};
  }
  const ClipNumbers n = clip_numbers(width, height, settings.fps, settings.zoom, duration);
  const std::string size = std::to_string(n.work_width) + "x" + std::to_string(n.work_height);
  return {{"-f", "rawvideo", "-pix_fmt", "yuv420p", "-video_size", size, "-i", file_arg(work)},
          motion_from_work(n, effect, range)};
}

std::vector<std::string> encoder_args(const EncoderChoice& encoder, const std::string& bitrate) {
  std::vector<std::string> args{"-c:v", encoder.name};
  args.insert(args.end(), encoder.opts.begin(), encoder.opts.end());
  if (encoder.name == "libx264") {
    // The CRF keeps the quality; the bitrate only caps it, so a calm picture stays small and a
    // busy one never exceeds what the user asked for.
    if (const auto bits = parse_bitrate(bitrate)) {
      args.insert(args.end(), {"-maxrate", std::to_string(*bits), "-bufsize", std::to_string(*bits * 2)});
    }
  } else {
    bool has_bitrate = false;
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

std::vector<std::string> clip_input_args(const RenderSettings& settings, const std::string& picture,
                                         double duration, const std::string& effect,
                                         FrameRange range) {
  const std::uint32_t fps = std::clamp<std::uint32_t>(settings.fps, 1, 120);
  std::vector<std::string> args;
  if (!is_motion(effect, std::isfinite(settings.zoom) ? settings.zoom : 1.0)) {
    // Every frame of a still is the same: a range is just that many frames.
    const double seconds = range.count > 0 ? static_cast<double>(range.count) / fps : duration;
    // A looped picture that cannot be decoded never yields a frame, so "-t" never ends the
    // run: without "-xerror" ffmpeg would spin until the six-hour limit.
    args.insert(args.end(), {"-xerror", "-loop", "1", "-framerate", std::to_string(fps), "-t",
                             fixed(still_duration(seconds, fps), 3)});
  }
  // A picture name is never a pattern: "%d" or "*" in it must not select other files.
  args.insert(args.end(), {"-f", "image2", "-pattern_type", "none"});
  // The decoder follows the file's contents, not its extension (a PNG saved as ".jpg").
  if (const auto kind = sniff_picture(picture)) args.insert(args.end(), {"-c:v", kind->decoder});
  args.insert(args.end(), {"-i", file_arg(picture)});
  return args;
}

std::vector<std::string> clip_args(const RenderSettings& settings, const std::string& picture,
                                   std::uint32_t width, std::uint32_t height, double duration,
                                   const std::string& effect, const std::string& output) {
  const ClipNumbers n = clip_numbers(width, height, settings.fps, settings.zoom, duration);
  const std::string F = std::to_string(n.fps);
  std::vector<std::string> args{"-y"};
  const auto input = clip_input_args(settings, picture, duration, effect);
  args.insert(args.end(), input.begin(), input.end());
  args.insert(args.end(),
              {"-vf", clip_filter(width, height, settings.fps, settings.zoom, duration, effect)});
  const auto enc = encoder_args(settings.encoder, settings.bitrate);
  args.insert(args.end(), enc.begin(), enc.end());
  args.insert(args.end(), {"-r", F, "-an", "-movflags", "+faststart", "-f", "mp4", file_arg(output)});
  return args;
}

Status render_clip(const RenderSettings& settings, const std::string& picture, std::uint32_t width,
                   std::uint32_t height, double duration, const std::string& effect,
                   const std::string& output) {
  const auto args = clip_args(settings, picture, width, height, duration, effect, output);
  // Clips report progress per finished clip (the pool), so the hooks carry no row.
  const ClipNumbers n = clip_numbers(width, height, settings.fps, settings.zoom, duration);
  const double seconds = static_cast<double>(n.frames) / n.fps;
  Status result = run_ffmpeg(settings.ffmpeg, args, seconds, job_hooks(settings.job));
  if (!result) {
    std::error_code ec;
    std::filesystem::remove(platform::native_path(output), ec);
  }
  return result;
}

}  // namespace lm
