#include "render/fit.h"

#include <algorithm>

#include "core/text.h"
#include "media/probe.h"
#include "render/colour.h"
#include "render/settings.h"

namespace lm {

namespace {

constexpr double kAutoCoverKeeps = 0.7;
constexpr double kWholeKeeps = 0.99;
// The blurred copy is drawn at an eighth of the frame's size and scaled up: a blur that wide
// leaves nothing finer than that, and the small copy costs a sixty-fourth of the full one.
constexpr std::uint32_t kCopyShrink = 8;
// Luma of the copy, as a share of its distance above black: dark enough that the picture
// stands out, light enough to keep its colours.
constexpr const char* kCopyLuma = "16+(val-16)*0.75";

std::uint32_t shrunk(std::uint32_t side) { return std::max<std::uint32_t>(2, (side / kCopyShrink) & ~1u); }

std::string size_text(std::uint32_t width, std::uint32_t height) {
  return std::to_string(width) + ":" + std::to_string(height);
}

std::string scaled(std::uint32_t width, std::uint32_t height, const char* keep) {
  return "scale=" + size_text(width, height) + ":force_original_aspect_ratio=" + keep + bt709_scale_options() +
         ",format=yuv420p";
}

std::string blur_graph(std::uint32_t width, std::uint32_t height) {
  const std::string picture = "[fit_picture]", copy = "[fit_copy]", back = "[fit_back]", front = "[fit_front]";
  const std::uint32_t cw = shrunk(width), ch = shrunk(height);
  const double sigma = std::min(cw, ch) / 20.0;
  // The copy covers the frame (cut, as a cover would be) before it is blurred, so the blur
  // reaches the frame's edges with the picture's own colours and no edge of the copy shows.
  // The picture sits on even offsets, where its chroma lines up with the copy's.
  return "split" + picture + copy + ";" + copy + scaled(cw, ch, "increase") + ",crop=" + size_text(cw, ch) +
         ",gblur=sigma=" + shortest(std::max(sigma, 0.1)) + ",lutyuv=y='" + kCopyLuma + "',scale=" +
         size_text(width, height) + ":flags=bicubic" + back + ";" + picture + scaled(width, height, "decrease") +
         front + ";" + back + front + "overlay=x='2*trunc((W-w)/4)':y='2*trunc((H-h)/4)'";
}

}  // namespace

std::optional<Fit> fit_from_name(std::string_view name) {
  if (name == "cover") return Fit::Cover;
  if (name == "blur") return Fit::Blur;
  if (name == "black") return Fit::Black;
  if (name == "auto") return Fit::Auto;
  return std::nullopt;
}

std::string fit_name(Fit fit) {
  switch (fit) {
    case Fit::Blur: return "blur";
    case Fit::Black: return "black";
    case Fit::Auto: return "auto";
    case Fit::Cover: break;
  }
  return "cover";
}

double cover_kept(std::uint32_t picture_width, std::uint32_t picture_height, std::uint32_t frame_width,
                  std::uint32_t frame_height) {
  if (picture_width == 0 || picture_height == 0 || frame_width == 0 || frame_height == 0) return 1.0;
  // The shapes compared as cross products: exact in a double for any real size.
  const double a = static_cast<double>(picture_width) * frame_height;
  const double b = static_cast<double>(picture_height) * frame_width;
  return std::min(a, b) / std::max(a, b);
}

Fit fit_for_size(Fit fit, std::uint32_t picture_width, std::uint32_t picture_height,
                 std::uint32_t frame_width, std::uint32_t frame_height) {
  if (fit != Fit::Auto) return fit;
  const double kept = cover_kept(picture_width, picture_height, frame_width, frame_height);
  return kept >= kAutoCoverKeeps ? Fit::Cover : Fit::Blur;
}

bool shown_whole(Fit decided, std::uint32_t picture_width, std::uint32_t picture_height,
                 std::uint32_t frame_width, std::uint32_t frame_height) {
  if (decided == Fit::Blur || decided == Fit::Black) return true;
  return cover_kept(picture_width, picture_height, frame_width, frame_height) >= kWholeKeeps;
}

std::string fit_filter(Fit fit, std::uint32_t width, std::uint32_t height) {
  switch (fit) {
    case Fit::Blur: return blur_graph(width, height);
    case Fit::Black:
      return scaled(width, height, "decrease") + ",pad=" + size_text(width, height) +
             ":(ow-iw)/2:(oh-ih)/2:color=black";
    case Fit::Cover:
    case Fit::Auto: break;
  }
  return scaled(width, height, "increase") + ",crop=" + size_text(width, height);
}

Result<Fit> picture_fit(const RenderSettings& settings, const std::string& picture, std::uint32_t width,
                        std::uint32_t height) {
  if (settings.fit != Fit::Auto) return settings.fit;
  const auto size = picture_size(settings.ffprobe, picture, settings.job.cancel);
  if (!size) return fail(size.error());
  return fit_for_size(Fit::Auto, size->first, size->second, width, height);
}

}  // namespace lm
