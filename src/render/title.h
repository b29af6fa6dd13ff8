#pragma once
// A title: one line of text laid out in a band of the frame and drawn as an overlay of the
// video's frames. Text wider than 90 % of the frame wraps to two lines, then shrinks; it never
// leaves its band (the top, middle or bottom third). Characters no face can draw are left out.
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"
#include "render/overlay.h"
#include "render/title_font.h"

namespace lm {

enum class TitleBand { Top, Middle, Bottom };
enum class TitleLook { Outline, Box };  // an outline around the letters, or a box behind them

struct TitleStyle {
  TitleBand band = TitleBand::Bottom;
  double size = 0.06;              // letter size as a share of the frame's short side
  std::uint32_t color = 0xFFFFFF;  // 0xRRGGBB
  TitleLook look = TitleLook::Outline;
  double seconds = 0;              // shown for the first seconds, fading out; 0: the whole video
};

// How a text fits a frame: its lines and the letter size in pixels to the em.
struct TitleLines {
  std::vector<std::string> lines;
  std::uint32_t pixels = 0;
};
// Errors (BadInput): "标题里没有能显示的文字：" + text when nothing of it can be drawn;
// "标题太长，画面里放不下：" + text when it would have to shrink below a quarter of its size.
Result<TitleLines> fit_title(TitleFont& font, const std::string& text, const TitleStyle& style,
                             std::uint32_t width, std::uint32_t height);

// The title drawn for a frame of width x height at fps, centred in its band, timed by
// style.seconds (a half-second fade out), its identity naming the text, the style and the
// font. Errors: fit_title's.
Result<Overlay> title_overlay(TitleFont& font, const std::string& text, const TitleStyle& style,
                              std::uint32_t width, std::uint32_t height, std::uint32_t fps);

}  // namespace lm
