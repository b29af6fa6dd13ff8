#pragma once
// The faces a title is drawn with, opened with FreeType: the chosen face first, then the faces
// that stand in for the characters it lacks. There is no shaping: Chinese and Latin text is a
// row of glyphs. The files are read on demand through the program's own file streams (UTF-8
// names on every system), never loaded whole. One object belongs to one thread at a time.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/fonts.h"

namespace lm {

// A character as drawn: which face, and which glyph of it.
struct GlyphRef {
  std::size_t face = 0;
  std::uint32_t glyph = 0;
};

// A glyph's coverage, 0 clear .. 255 covered, placed from the pen on the baseline.
struct GlyphMask {
  int left = 0;  // from the pen to the mask's left column
  int top = 0;   // from the baseline up to the mask's top row
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> alpha;  // width x height
};

class TitleFont {
 public:
  // Opens every face. Fails (BadInput) with the file + "（" + why + "）" when one cannot be
  // opened as a scalable font.
  static Result<TitleFont> open(const std::vector<platform::FontFace>& faces);

  TitleFont(TitleFont&& other) noexcept;
  TitleFont& operator=(TitleFont&& other) noexcept;
  TitleFont(const TitleFont&) = delete;
  TitleFont& operator=(const TitleFont&) = delete;
  ~TitleFont();

  // What makes the drawn pixels what they are: each face's file, index, size in bytes and
  // modification time.
  const std::string& identity() const;

  // The first face with an outline glyph for the character; nothing when none has one, and
  // the character is left out rather than drawn as a box.
  std::optional<GlyphRef> find(char32_t c);
  // Every face at `pixels` to the em from here on.
  void set_size(std::uint32_t pixels);
  // In 1/64 pixel at the current size.
  std::int64_t advance(GlyphRef glyph);
  std::int64_t ascender() const;   // of the first face, above the baseline
  std::int64_t descender() const;  // of the first face, below the baseline (positive)
  // The glyph's coverage; with stroke > 0 (1/64 pixel) the glyph grown by that radius, the
  // outline drawn beneath it. Empty for a glyph without ink (a space).
  GlyphMask mask(GlyphRef glyph, std::int64_t stroke);

 private:
  struct Impl;
  explicit TitleFont(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace lm
