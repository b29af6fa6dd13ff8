#include "render/clip.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "core/text.h"
#include "media/file_arg.h"
#include "media/runner.h"

namespace lm {

namespace {

constexpr double kMaxSeconds = 21600.0;
constexpr std::uint32_t kMaxSide = 16384;
constexpr double kMaxZoom = 10.0;
constexpr double kStillZoom = 1.0001;

struct Motion {
  const char* z;
  const char* x;
  const char* y;
};

// z, x, y per effect, in the order of effects(); {Z} and {N-1} are filled in per clip.
const Motion kMotions[] = {
    {"1+({Z}-1)*on/{N-1}", "iw/2-(iw/zoom/2)", "ih/2-(ih/zoom/2)"},
    {"{Z}-({Z}-1)*on/{N-1}", "iw/2-(iw/zoom/2)", "ih/2-(ih/zoom/2)"},
    {"{Z}", "(iw-iw/zoom)*on/{N-1}", "ih/2-(ih/zoom/2)"},
    {"{Z}", "(iw-iw/zoom)*(1-on/{N-1})", "ih/2-(ih/zoom/2)"},
    {"{Z}", "iw/2-(iw/zoom/2)", "(ih-ih/zoom)*on/{N-1}"},
    {"{Z}", "iw/2-(iw/zoom/2)", "(ih-ih/zoom)*(1-on/{N-1})"},
};

std::string fill(std::string text, const std::string& zoom, const std::string& last) {
  for (auto [key, value] : {std::pair<std::string, const std::string&>{"{Z}", zoom},
                            std::pair<std::string, const std::string&>{"{N-1}", last}}) {
    for (std::size_t at = text.find(key); at != std::string::npos; at = text.find(key, at)) {
      text.replace(at, key.size(), value);
      at += value.size();
    }
  }
  return text;
}

std::uint32_t work_side(std::uint32_t side, double scale) {
  const auto scaled = static_cast<std::uint32_t>(round_half_away(side * scale));
  if (scaled == 0 || (scaled & ~1u) < side) return side;
  return scaled & ~1u;
}

bool is_motion(const std::string& effect, double zoom) { return !effect.empty() && zoom > kStillZoom; }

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

std::uint32_t even_size(std::uint32_t value) {
  const std::uint32_t even = value & ~1u;
  if (even < 4) return 2;
  return std::min(even, kMaxSide);
}

ClipNumbers clip_numbers(std::uint32_t width, std::uint32_t height, std::uint32_t fps, double zoom,
                         double duration) {
  ClipNumbers n;
  n.width = even_size(width);
  n.height = even_size(height);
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
                        double duration, const std::string& effect) {
  const ClipNumbers n = clip_numbers(width, height, fps, zoom, duration);
  const std::string P = std::to_string(n.width), Q = std::to_string(n.height);
  if (effect.empty()) {
    return "scale=" + P + ":" + Q + ":force_original_aspect_ratio=decrease,pad=" + P + ":" + Q +
           ":(ow-iw)/2:(oh-ih)/2:color=black,setsar=1,format=yuv420p";
  }
  const std::string BW = std::to_string(n.work_width), BH = std::to_string(n.work_height);
  const std::string prefix = "scale=" + BW + ":" + BH + ":force_original_aspect_ratio=increase,crop=" +
                             BW + ":" + BH + ",setsar=1";
  if (!is_motion(effect, n.zoom)) return prefix + ",scale=" + P + ":" + Q + ",setsar=1,format=yuv420p";

  const int index = std::max(effect_index(effect), 0);  // unknown ids move like zoom-in
  const Motion& m = kMotions[index];
  const std::string Z = shortest(n.zoom), last = std::to_string(n.frames - 1);
  return prefix + ",zoompan=z='" + fill(m.z, Z, last) + "':x='" + fill(m.x, Z, last) + "':y='" +
         fill(m.y, Z, last) + "':d=" + std::to_string(n.frames) + ":s=" + P + "x" + Q +
         ":fps=" + std::to_string(n.fps) + ",setsar=1,format=yuv420p";
}

std::vector<std::string> encoder_args(const EncoderChoice& encoder, const std::string& bitrate) {
  std::vector<std::string> args{"-c:v", encoder.name};
  args.insert(args.end(), encoder.opts.begin(), encoder.opts.end());
  bool has_bitrate = false;
  for (std::size_t i = 0; i + 1 < encoder.opts.size(); ++i) {
    if (encoder.opts[i].starts_with("-b:v")) has_bitrate = true;
  }
  const std::string rate = trim(bitrate);
  if (!has_bitrate && !rate.empty()) {
    args.push_back("-b:v");
    args.push_back(rate);
  }
  args.push_back("-pix_fmt");
  args.push_back("yuv420p");
  return args;
}

std::vector<std::string> clip_args(const RenderSettings& settings, const std::string& picture,
                                   std::uint32_t width, std::uint32_t height, double duration,
                                   const std::string& effect, const std::string& output) {
  const ClipNumbers n = clip_numbers(width, height, settings.fps, settings.zoom, duration);
  const std::string F = std::to_string(n.fps);
  std::vector<std::string> args{"-y"};
  if (!is_motion(effect, n.zoom)) {
    // A looped picture that cannot be decoded never yields a frame, so "-t" never ends the
    // run: without "-xerror" ffmpeg would spin until the six-hour limit.
    args.insert(args.end(), {"-xerror", "-loop", "1", "-framerate", F, "-t",
                             fixed(still_duration(duration, n.fps), 3)});
  }
  // A picture name is never a pattern: "%d" or "*" in it must not select other files.
  args.insert(args.end(), {"-f", "image2", "-pattern_type", "none", "-i", file_arg(picture), "-vf",
                           clip_filter(width, height, settings.fps, settings.zoom, duration, effect)});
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
    std::filesystem::remove(output, ec);
  }
  return result;
}

}  // namespace lm
