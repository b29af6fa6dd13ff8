#include "render/title.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/text.h"
#include "render/clip_pool.h"

namespace lm {

namespace {

constexpr double kWidthShare = 0.9;   // of the frame's width
constexpr double kMarginShare = 0.05;  // of its height, between the frame's edge and a title
constexpr double kFadeSeconds = 0.5;
constexpr int kShrinkLimit = 4;        // a title shrinks to a quarter of its size, no further

// One character of the title; without a glyph only a space, drawn as a gap.
struct Unit {
  char32_t c = 0;
  std::optional<GlyphRef> glyph;
  std::int64_t advance = 0;  // 1/64 pixel, at the size being tried
};
using Line = std::vector<Unit>;

// Joiners, selectors and marks that only modify their neighbour: without shaping there is
// nothing to draw for them. U+FFFD stands for bytes that were not text.
bool is_modifier(char32_t c) {
  return (c >= 0x200B && c <= 0x200F) || c == 0x2060 || c == 0xFEFF || c == 0xFFFD ||
         (c >= 0xFE00 && c <= 0xFE0F) || (c >= 0xE0000 && c <= 0xE01EF);
}

// Letters and digits of a word that must stay on one line (Latin and the like); Chinese and
// Japanese characters may part anywhere.
bool in_word(char32_t c) { return c < 0x2E80 && !is_white_space(c); }

// Punctuation that never starts a line, and punctuation that never ends one.
bool closes(char32_t c) {
  return std::u32string_view(U"，。、；：！？）》」』】〉”’…,.;:!?)]}").find(c) != std::u32string_view::npos;
}
bool opens(char32_t c) {
  return std::u32string_view(U"（《「『【〈“‘([{").find(c) != std::u32string_view::npos;
}

// The units of the text, with what no face can draw left out and blanks trimmed.
Line units_of(TitleFont& font, const std::string& text) {
  Line units;
  for (char32_t c : utf8_code_points(text)) {
    if (c < 0x20 || (c >= 0x7F && c < 0xA0)) c = U' ';
    if (is_modifier(c)) continue;
    const auto glyph = font.find(c);
    if (!glyph && !is_white_space(c)) continue;
    if (is_white_space(c) && (units.empty() || is_white_space(units.back().c))) continue;
    units.push_back({c, glyph, 0});
  }
  while (!units.empty() && is_white_space(units.back().c)) units.pop_back();
  return units;
}

void measure(TitleFont& font, Line& units, std::uint32_t pixels) {
  font.set_size(pixels);
  for (Unit& u : units) u.advance = u.glyph ? font.advance(*u.glyph) : std::int64_t{pixels} * 64 / 4;
}

std::int64_t line_width(const Line& line) {
  std::int64_t w = 0;
  for (const Unit& u : line) w += u.advance;
  return w;
}

Line trimmed(Line::const_iterator from, Line::const_iterator to) {
  while (from != to && is_white_space(from->c)) ++from;
  while (to != from && is_white_space((to - 1)->c)) --to;
  return Line(from, to);
}

bool may_break(const Line& units, std::size_t at) {
  const char32_t before = units[at - 1].c, after = units[at].c;
  if (closes(after) || opens(before)) return false;
  return is_white_space(before) || is_white_space(after) || !(in_word(before) && in_word(after));
}

// The two lines whose longer one is shortest, parting where a line may part (anywhere when
// the text is one long word).
std::vector<Line> two_lines(const Line& units) {
  std::optional<std::vector<Line>> best;
  std::int64_t best_width = 0;
  for (int pass = 0; pass < 2 && !best; ++pass) {
    for (std::size_t at = 1; at < units.size(); ++at) {
      if (pass == 0 && !may_break(units, at)) continue;
      Line first = trimmed(units.begin(), units.begin() + static_cast<std::ptrdiff_t>(at));
      Line second = trimmed(units.begin() + static_cast<std::ptrdiff_t>(at), units.end());
      if (first.empty() || second.empty()) continue;
      const std::int64_t width = std::max(line_width(first), line_width(second));
      if (!best || width < best_width) {
        best = std::vector<Line>{std::move(first), std::move(second)};
        best_width = width;
      }
    }
  }
  return best ? std::move(*best) : std::vector<Line>{units};
}

// Room around the letters: the outline's reach, or the box's margin; 1/64 pixel for the
// outline's radius, whole pixels for the padding.
struct Spacing {
  std::int64_t stroke = 0;
  std::int64_t pad_x = 0;
  std::int64_t pad_y = 0;
};
Spacing spacing(const TitleStyle& style, std::uint32_t pixels) {
  if (style.look == TitleLook::Box) {
    return {0, std::llround(pixels * 0.4), std::llround(pixels * 0.2)};
  }
  const std::int64_t stroke = std::max<std::int64_t>(64, std::llround(pixels * 64 * 0.07));
  const std::int64_t pad = (stroke + 63) / 64 + 1;
  return {stroke, pad, pad};
}

struct Block {
  std::vector<Line> lines;
  std::uint32_t pixels = 0;
  std::int64_t ascender = 0;  // whole pixels
  std::int64_t line_height = 0;
  Spacing space;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

Block block_of(TitleFont& font, std::vector<Line> lines, std::uint32_t pixels,
               const TitleStyle& style) {
  Block b;
  b.pixels = pixels;
  b.space = spacing(style, pixels);
  b.ascender = (font.ascender() + 63) / 64;
  b.line_height = b.ascender + (font.descender() + 63) / 64;
  std::int64_t widest = 0;
  for (const Line& line : lines) widest = std::max(widest, line_width(line));
  b.width = static_cast<std::uint32_t>((widest + 63) / 64 + 2 * b.space.pad_x);
  b.height = static_cast<std::uint32_t>(b.line_height * static_cast<std::int64_t>(lines.size()) +
                                        2 * b.space.pad_y);
  b.lines = std::move(lines);
  return b;
}

// The largest block a title may take in a frame: 90 % of its width, a third of its height
// less the margin, so that it stays inside its band.
std::uint32_t margin_of(std::uint32_t height) {
  return static_cast<std::uint32_t>(std::lround(height * kMarginShare)) & ~1u;
}
std::uint32_t room_height(std::uint32_t height) {
  const std::int64_t room = std::int64_t{height / 3} - margin_of(height) - 2;
  return static_cast<std::uint32_t>(std::max<std::int64_t>(room, 1));
}

Result<Block> fit_block(TitleFont& font, const std::string& text, const TitleStyle& style,
                        std::uint32_t width, std::uint32_t height) {
  Line units = units_of(font, text);
  const bool ink = std::any_of(units.begin(), units.end(), [](const Unit& u) { return !is_white_space(u.c); });
  if (!ink) return fail(ErrorKind::BadInput, "标题里没有能显示的文字：" + text);
  const auto max_width = static_cast<std::uint32_t>(std::floor(width * kWidthShare));
  const std::uint32_t max_height = room_height(height);
  const auto wanted = static_cast<std::uint32_t>(
      std::max<long>(1, std::lround(std::min(width, height) * style.size)));
  const std::uint32_t smallest = std::max<std::uint32_t>(1, (wanted + kShrinkLimit - 1) / kShrinkLimit);
  for (std::uint32_t pixels = wanted; pixels >= smallest;) {
    measure(font, units, pixels);
    Block block = block_of(font, {units}, pixels, style);
    if (block.width > max_width) block = block_of(font, two_lines(units), pixels, style);
    if (block.width <= max_width && block.height <= max_height) return block;
    const double scale = std::min(static_cast<double>(max_width) / block.width,
                                  static_cast<double>(max_height) / block.height);
    pixels = std::min(pixels - 1, static_cast<std::uint32_t>(std::floor(pixels * scale)));
  }
  return fail(ErrorKind::BadInput, "标题太长，画面里放不下：" + text);
}

// Coverage planes are combined by their maximum, so that neighbours' outlines meet smoothly.
void stamp(std::vector<std::uint8_t>& plane, std::uint32_t width, std::uint32_t height,
           const GlyphMask& mask, std::int64_t x, std::int64_t y) {
  for (std::uint32_t row = 0; row < mask.height; ++row) {
    const std::int64_t py = y + row;
    if (py < 0 || py >= height) continue;
    for (std::uint32_t col = 0; col < mask.width; ++col) {
      const std::int64_t px = x + col;
      if (px < 0 || px >= width) continue;
      std::uint8_t& dst = plane[static_cast<std::size_t>(py) * width + static_cast<std::size_t>(px)];
      dst = std::max(dst, mask.alpha[std::size_t{row} * mask.width + col]);
    }
  }
}

struct Rgb {
  double r = 0, g = 0, b = 0;
};
Rgb rgb_of(std::uint32_t color) {
  return {((color >> 16) & 0xFF) / 255.0, ((color >> 8) & 0xFF) / 255.0, (color & 0xFF) / 255.0};
}
// Black behind light and coloured letters, white behind dark ones.
Rgb backing_for(const Rgb& text) {
  const double luma = 0.2126 * text.r + 0.7152 * text.g + 0.0722 * text.b;
  return luma < 0.15 ? Rgb{1, 1, 1} : Rgb{0, 0, 0};
}

// Straight-alpha RGBA of the block: the box or the outline beneath, the letters on top.
std::vector<std::uint8_t> paint(TitleFont& font, const Block& b, const TitleStyle& style) {
  const std::uint32_t w = b.width, h = b.height;
  std::vector<std::uint8_t> fill(std::size_t{w} * h, 0), under(std::size_t{w} * h, 0);
  font.set_size(b.pixels);
  const std::int64_t inner = (std::int64_t{w} - 2 * b.space.pad_x) * 64;
  for (std::size_t i = 0; i < b.lines.size(); ++i) {
    const Line& line = b.lines[i];
    std::int64_t pen = b.space.pad_x * 64 + (inner - line_width(line)) / 2;
    const std::int64_t baseline = b.space.pad_y + b.ascender + b.line_height * static_cast<std::int64_t>(i);
    for (const Unit& u : line) {
      if (u.glyph) {
        const std::int64_t x = (pen + 32) / 64;
        const GlyphMask m = font.mask(*u.glyph, 0);
        stamp(fill, w, h, m, x + m.left, baseline - m.top);
        if (b.space.stroke > 0) {
          const GlyphMask o = font.mask(*u.glyph, b.space.stroke);
          stamp(under, w, h, o, x + o.left, baseline - o.top);
        }
      }
      pen += u.advance;
    }
  }
  const Rgb text = rgb_of(style.color), backing = backing_for(text);
  const double box = style.look == TitleLook::Box ? 0.55 : 0.0;
  std::vector<std::uint8_t> rgba(std::size_t{w} * h * 4);
  for (std::size_t p = 0; p < fill.size(); ++p) {
    // "Over" in straight alpha: the backing (box or outline), then the letters.
    const double a_back = std::max(box, under[p] / 255.0);
    const double a_text = fill[p] / 255.0;
    const double a = a_text + a_back * (1 - a_text);
    const auto mix = [&](double t, double k) { return a > 0 ? (t * a_text + k * a_back * (1 - a_text)) / a : 0.0; };
    const auto byte = [](double v) { return static_cast<std::uint8_t>(std::clamp(std::lround(v * 255), 0L, 255L)); };
    rgba[p * 4 + 0] = byte(mix(text.r, backing.r));
    rgba[p * 4 + 1] = byte(mix(text.g, backing.g));
    rgba[p * 4 + 2] = byte(mix(text.b, backing.b));
    rgba[p * 4 + 3] = byte(a);
  }
  return rgba;
}

std::uint32_t top_of(TitleBand band, std::uint32_t frame_height, std::uint32_t block_height) {
  const std::uint32_t margin = margin_of(frame_height);
  switch (band) {
    case TitleBand::Top: return margin;
    case TitleBand::Middle: return ((frame_height - block_height) / 2) & ~1u;
    case TitleBand::Bottom: break;
  }
  return (frame_height - margin - block_height) & ~1u;
}

std::string line_text(const Line& line) {
  std::string out;
  for (const Unit& u : line) append_utf8(out, u.c);
  return out;
}

}  // namespace

Result<TitleLines> fit_title(TitleFont& font, const std::string& text, const TitleStyle& style,
                             std::uint32_t width, std::uint32_t height) {
  auto block = fit_block(font, text, style, width, height);
  if (!block) return fail(block.error());
  TitleLines out;
  out.pixels = block->pixels;
  for (const Line& line : block->lines) out.lines.push_back(line_text(line));
  return out;
}

Result<Overlay> title_overlay(TitleFont& font, const std::string& text, const TitleStyle& style,
                              std::uint32_t width, std::uint32_t height, std::uint32_t fps) {
  auto block = fit_block(font, text, style, width, height);
  if (!block) return fail(block.error());
  Overlay o = overlay_from_rgba(paint(font, *block, style), block->width, block->height);
  o.left = ((width - o.picture.width()) / 2) & ~1u;
  o.top = top_of(style.band, height, o.picture.height());
  if (style.seconds > 0) {
    o.count = std::max<std::int64_t>(1, std::llround(style.seconds * fps));
    o.fade = std::min<std::int64_t>(o.count, std::llround(kFadeSeconds * fps));
  }
  o.identity = "title:" + hex16(fnv1a64(text + "|" + std::to_string(static_cast<int>(style.band)) +
                                        "|" + shortest(style.size) + "|" + std::to_string(style.color) +
                                        "|" + std::to_string(static_cast<int>(style.look)) + "|" +
                                        fixed(style.seconds, 3) + "|" + std::to_string(width) + "x" +
                                        std::to_string(height) + "|" + font.identity()));
  return o;
}

}  // namespace lm
