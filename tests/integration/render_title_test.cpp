// Titles laid out and drawn with FreeType on the system's own Chinese font (Debian's
// fonts-noto-cjk on the test machines).
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "platform/fonts.h"
#include "render/decor.h"
#include "render/title.h"

namespace lm {
namespace {

// Checks the title path from font to pixels: which face supplies a character, how text is broken
// and sized, and what an overlay changes in a frame. Each test opens its own font through
// system_font, then passes it to fit_title for line breaks and pixel size, or to title_overlay for
// a picture with alpha, timing and identity. The drawing test applies an overlay through
// FrameDecor to one of two equal grey frames and uses changed_rows to find the rows that differ.
// Glyph masks are taken only after set_size.
TitleFont system_font() {
  auto font = TitleFont::open(platform::chinese_fonts());
  EXPECT_TRUE(font) << (font ? "" : font.error().text);
  return std::move(*font);
}

TitleStyle style_with(TitleBand band, TitleLook look) {
  TitleStyle s;
  s.band = band;
  s.look = look;
  return s;
}

// Rows where the titled frame differs from the same frame without it.
std::pair<std::uint32_t, std::uint32_t> changed_rows(const Frame& plain, const Frame& titled) {
  // Starting at the height and at 0 leaves first above last when no row differs, so a caller can
  // tell "nothing drawn" from a change in row 0.
  std::uint32_t first = titled.height(), last = 0;
  for (std::uint32_t y = 0; y < titled.height(); ++y) {
    for (std::uint32_t x = 0; x < titled.width(); ++x) {
      // Only luma is compared, so a change in chroma alone does not count as a changed row.
      if (plain.y()[y * titled.width() + x] != titled.y()[y * titled.width() + x]) {
        first = std::min(first, y);
        last = std::max(last, y);
      }
    }
  }
  return {first, last};
}

Frame grey(std::uint32_t width, std::uint32_t height) {
  Frame f(width, height);
  // Mid-grey luma leaves room for both lighter and darker title pixels to show up as a difference.
  std::fill(f.y(), f.y() + std::size_t{width} * height, std::uint8_t{120});
  return f;
}

TEST(TitleFonts, TheSystemHasAChineseFaceFirst) {
  const auto faces = platform::chinese_fonts();
  ASSERT_FALSE(faces.empty());
  TitleFont font = system_font();
  for (char32_t c : U"中文标题春天") {
    // Ranging over a string literal also visits its terminating zero, which is not a character to
    // look up.
    if (c == 0) continue;
    const auto glyph = font.find(c);
    ASSERT_TRUE(glyph);
    // Face 0 is the first entry of the font list, so this pins the order of the list as well as
    // its coverage.
    EXPECT_EQ(glyph->face, 0u);
  }
}

// A box drawn for a missing glyph looks the same for every character; real glyphs do not.
TEST(TitleFonts, ChineseIsDrawnWithGlyphsNotMissingGlyphBoxes) {
  TitleFont font = system_font();
  font.set_size(48);
  const GlyphMask box = font.mask({0, 0}, 0);  // glyph 0: the face's missing-glyph box
  ASSERT_GT(box.alpha.size(), 0u);
  for (char32_t c : U"标题测试中文龍") {
    if (c == 0) continue;
    const auto glyph = font.find(c);
    ASSERT_TRUE(glyph) << static_cast<std::uint32_t>(c);
    EXPECT_NE(glyph->glyph, 0u);
    const GlyphMask drawn = font.mask(*glyph, 0);
    EXPECT_GT(drawn.alpha.size(), 0u);
    // A difference in size or in coverage is enough, since a real glyph could happen to share the
    // box's dimensions.
    EXPECT_TRUE(drawn.width != box.width || drawn.height != box.height || drawn.alpha != box.alpha)
        << static_cast<std::uint32_t>(c);
  }
}

TEST(TitleFonts, CharactersNoFaceHasAreLeftOut) {
  TitleFont font = system_font();
  // U+0378 is unassigned; U+10FFFD is private use that no system font fills. Joiners and
  // variation selectors have nothing to draw without shaping.
  EXPECT_FALSE(font.find(0x0378));
  EXPECT_FALSE(font.find(0x10FFFD));
  // Undrawable characters are dropped from the middle and the end alike, and the title still
  // succeeds because some text remains.
  auto lines = fit_title(font, "春\u0378天\U0010FFFD来了\u200D\uFE0F", {}, 1280, 720);
  ASSERT_TRUE(lines);
  EXPECT_EQ(lines->lines, std::vector<std::string>{"春天来了"});
  // An emoji is drawn by a face that has it as an outline, or left out; never as a box.
  if (const auto emoji = font.find(0x1F600)) {
    EXPECT_NE(emoji->glyph, 0u);
  } else {
    auto with = fit_title(font, "标题😀", {}, 1280, 720);
    ASSERT_TRUE(with);
    EXPECT_EQ(with->lines, std::vector<std::string>{"标题"});
  }
}

TEST(TitleLayout, WrapsToTwoLinesThenShrinks) {
  TitleFont font = system_font();
  const TitleStyle style;  // 6 % of the short side: 65 pixels on a 1080 x 1920 frame
  const std::string chinese_26 = "春眠不觉晓处处闻啼鸟夜来风雨声花落知多少床前明月光疑";
  struct Case {
    std::string text;
    std::size_t lines;
    bool full_size;
  };
  // At 65 pixels a Chinese character is about 65 wide: 5 take 325 and fit one line, 26 take 1690
  // and need two lines of 845, and 52 would need two lines of 1690, wider than the 1080 frame, so
  // the size must drop.
  const Case cases[] = {
      {"今天的风景", 1, true},
      {chinese_26, 2, true},
      {chinese_26 + chinese_26, 2, false},
      {"A quick brown fox jumps over the lazy dog", 2, true},
  };
  for (const Case& c : cases) {
    auto fit = fit_title(font, c.text, style, 1080, 1920);
    ASSERT_TRUE(fit) << c.text;
    EXPECT_EQ(fit->lines.size(), c.lines) << c.text;
    // Comparing two booleans checks both directions: a title that fits keeps 65 pixels, and one
    // that does not must get another size.
    EXPECT_EQ(fit->pixels == 65u, c.full_size) << c.text << " at " << fit->pixels;
    std::string joined;
    for (const auto& line : fit->lines) joined += line;
    std::string compact = c.text;
    // Spaces are removed from both sides because the one at a line break belongs to neither line.
    std::erase(compact, ' ');
    std::erase(joined, ' ');
    EXPECT_EQ(joined, compact) << "nothing is lost at the break";
  }
  // Latin text parts between words, never inside one.
  auto latin = fit_title(font, cases[3].text, style, 1080, 1920);
  ASSERT_TRUE(latin);
  // Equality with a single space put back proves that the break fell on a space. The index relies
  // on the Latin text staying fourth in the table.
  EXPECT_EQ(latin->lines[0] + " " + latin->lines[1], cases[3].text);
  // The two lines are balanced: neither holds nearly all of the text.
  auto chinese = fit_title(font, chinese_26, style, 1080, 1920);
  ASSERT_TRUE(chinese);
  // These characters take 3 bytes each in UTF-8, so 39 bytes make 13 characters, half of the 26.
  EXPECT_EQ(chinese->lines[0].size() / 3, 13u);
  EXPECT_EQ(chinese->lines[1].size() / 3, 13u);
}

TEST(TitleLayout, RefusesWhatCannotBeDrawn) {
  TitleFont font = system_font();
  std::string endless;
  // 40 rounds of 10 characters give 400, too many for two lines even after shrinking.
  for (int i = 0; i < 40; ++i) endless += "春眠不觉晓处处闻啼鸟";
  // The message repeats the title exactly as given, including blanks and characters that cannot be
  // drawn.
  const std::pair<std::string, std::string> cases[] = {
      {"   ", "标题里没有能显示的文字：   "},
      {"\u0378\U0010FFFD", "标题里没有能显示的文字：\u0378\U0010FFFD"},
      {endless, "标题太长，画面里放不下：" + endless},
  };
  for (const auto& [text, error] : cases) {
    auto fit = fit_title(font, text, {}, 1280, 720);
    ASSERT_FALSE(fit);
    EXPECT_EQ(fit.error().kind, ErrorKind::BadInput);
    EXPECT_EQ(fit.error().text, error);
  }
}

TEST(TitleOverlay, DrawsInItsBandOnly) {
  TitleFont font = system_font();
  const std::uint32_t w = 640, h = 360;
  struct Case {
    TitleBand band;
    std::uint32_t from, to;  // the band's rows
  };
  // With h = 360 the bands are rows 0-119, 120-239 and 240-359; the upper bound is exclusive,
  // hence the strict comparison below.
  const Case cases[] = {{TitleBand::Top, 0, h / 3}, {TitleBand::Middle, h / 3, 2 * h / 3},
                        {TitleBand::Bottom, 2 * h / 3, h}};
  for (const Case& c : cases) {
    for (TitleLook look : {TitleLook::Outline, TitleLook::Box}) {
      TitleStyle style = style_with(c.band, look);
      style.size = 0.2;  // as large as it gets, so that it must keep to its band
      auto overlay = title_overlay(font, "春天的第一场雨 Spring rain", style, w, h, 30);
      ASSERT_TRUE(overlay) << overlay.error().text;
      FrameDecor decor;
      // The overlay is copied in, so its position and picture can still be checked after drawing.
      decor.overlays.push_back(*overlay);
      const Frame plain = grey(w, h);
      Frame titled = grey(w, h);
      decor.apply(titled, 0);
      const auto [first, last] = changed_rows(plain, titled);
      ASSERT_LE(first, last) << "the title drew nothing";
      EXPECT_GE(first, c.from);
      EXPECT_LT(last, c.to);
      EXPECT_GE(overlay->left, 0u);
      EXPECT_LE(overlay->left + overlay->picture.width(), w);
      EXPECT_LE(overlay->picture.width(), w * 9 / 10 + 1);
    }
  }
}

TEST(TitleOverlay, ShowsItsColourOverItsBacking) {
  TitleFont font = system_font();
  TitleStyle style;
  style.color = 0xFF0000;
  style.size = 0.2;
  auto overlay = title_overlay(font, "红", style, 640, 360, 30);
  ASSERT_TRUE(overlay);
  std::size_t red = 0, black = 0;
  const Frame& p = overlay->picture;
  // Chroma is stored once per 2x2 luma block, so the scan moves in steps of two and skips an odd
  // last row or column.
  for (std::uint32_t y = 0; y + 1 < p.height(); y += 2) {
    for (std::uint32_t x = 0; x + 1 < p.width(); x += 2) {
      const auto opaque = [&](std::uint32_t dx, std::uint32_t dy) {
        return overlay->alpha[(y + dy) * p.width() + x + dx] == 255;
      };
      // Only fully opaque blocks are counted, because a partly covered edge pixel would not show
      // the pure title colour.
      if (!(opaque(0, 0) && opaque(1, 0) && opaque(0, 1) && opaque(1, 1))) continue;
      const int luma = p.y()[y * p.width() + x], v = p.v()[(y / 2) * p.chroma_width() + x / 2];
      // In limited range, red has luma 16 + 219 * 0.2126, about 63, and V at its maximum of 240.
      if (std::abs(luma - 63) <= 2 && std::abs(v - 240) <= 2) ++red;    // BT.709 red
      if (luma == 16 && std::abs(v - 128) <= 1) ++black;                 // the outline
    }
  }
  EXPECT_GT(red, 50u);
  EXPECT_GT(black, 20u);
}

TEST(TitleOverlay, IsTimedAndNamedByWhatItShows) {
  TitleFont font = system_font();
  TitleStyle whole;
  auto a = title_overlay(font, "标题", whole, 640, 360, 30);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->first, 0);
  EXPECT_EQ(a->count, 0);  // the whole video
  TitleStyle first_two = whole;
  first_two.seconds = 2;
  auto b = title_overlay(font, "标题", first_two, 640, 360, 30);
  ASSERT_TRUE(b);
  // 2 seconds at 30 frames per second are 60 frames, and the last 15 fade: frame 40 comes before
  // the fade starts at 45, frame 50 is inside it, and frame 60 is already past the end.
  EXPECT_EQ(b->count, 60);
  EXPECT_EQ(b->fade, 15);
  EXPECT_EQ(b->opacity_at(40), 1.0);
  EXPECT_LT(b->opacity_at(50), 1.0);
  EXPECT_EQ(b->opacity_at(60), 0.0);

  auto again = title_overlay(font, "标题", whole, 640, 360, 30);
  ASSERT_TRUE(again);
  // Equal text, style, frame size and rate must give equal identities, even from separate calls.
  EXPECT_EQ(a->identity, again->identity);
  TitleStyle boxed = whole;
  boxed.look = TitleLook::Box;
  TitleStyle blue = whole;
  blue.color = 0x0000FF;
  TitleStyle top = whole;
  top.band = TitleBand::Top;
  // Each variant differs from the first overlay in one respect only: text, duration, look, colour
  // or band. An identity that ignored one of them would fail here.
  for (const auto& other : {title_overlay(font, "标题二", whole, 640, 360, 30), b,
                            title_overlay(font, "标题", boxed, 640, 360, 30),
                            title_overlay(font, "标题", blue, 640, 360, 30),
                            title_overlay(font, "标题", top, 640, 360, 30)}) {
    ASSERT_TRUE(other);
    EXPECT_NE(other->identity, a->identity);
  }
}

}  // namespace
}  // namespace lm
