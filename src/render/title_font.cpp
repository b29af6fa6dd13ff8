/*
 * Finds, measures and rasterises single glyphs with FreeType from an ordered list of font files.
 * open loads each face through a C++ file stream; find then picks the first face that can draw a
 * character, and its GlyphRef leads advance and mask back to that face. The faces share one
 * current size, so set_size must come before any measuring or drawing. Loading a glyph overwrites
 * its face's glyph slot, so one TitleFont must not be used from two threads at once.
 */
#include "render/title_font.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_GLYPH_H
#include FT_STROKER_H

#include <cstring>
#include <fstream>
#include <map>

#include "platform/files.h"
#include "platform/native_path.h"
#include "platform/platform.h"

namespace lm {

namespace {

// FreeType reads the font through this: a seek when count is 0 (0 answers success), else up
// to count bytes from offset.
unsigned long read_stream(FT_Stream stream, unsigned long offset, unsigned char* buffer,
                          unsigned long count) {
  auto* in = static_cast<std::ifstream*>(stream->descriptor.pointer);
  // An earlier read that reached the end of the file leaves the fail bit set, and without clearing
  // it this seek would fail too.
  in->clear();
  in->seekg(static_cast<std::streamoff>(offset));
  if (count == 0) return in->fail() ? 1 : 0;
  in->read(reinterpret_cast<char*>(buffer), static_cast<std::streamsize>(count));
  return static_cast<unsigned long>(in->gcount());
}

// One opened face with the stream it reads from; never moved once opened.
struct Face {
  std::ifstream in;
  FT_StreamRec stream{};
  FT_Face face = nullptr;
  // Runs before the members are destroyed, so the stream and the file are still there while
  // FreeType closes the face.
  ~Face() {
    if (face) FT_Done_Face(face);
  }
};

struct GlyphFree {
  void operator()(FT_Glyph g) const { FT_Done_Glyph(g); }
};
using OwnedGlyph = std::unique_ptr<std::remove_pointer_t<FT_Glyph>, GlyphFree>;

// A file whose facts cannot be read counts as size 0 and time 0; otherwise a replaced font file
// changes the identity, and with it whatever is keyed by it.
std::string facts_identity(const platform::FontFace& face) {
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  if (const auto facts = platform::file_facts(face.file)) {
    size = facts->size;
    mtime = facts->mtime_ns;
  }
  return face.file + "#" + std::to_string(face.index) + "|s" + std::to_string(size) + "|m" +
         std::to_string(mtime);
}

}  // namespace

struct TitleFont::Impl {
  FT_Library library = nullptr;
  FT_Stroker stroker = nullptr;
  std::vector<std::unique_ptr<Face>> faces;  // destroyed before the library
  // Misses are kept too, as nullopt, so a character no face has is searched for only once.
  std::map<char32_t, std::optional<GlyphRef>> found;
  std::string identity;

  ~Impl() {
    // FT_Done_FreeType also frees faces that are still open, so they must go first, or ~Face would
    // free them a second time.
    faces.clear();
    if (stroker) FT_Stroker_Done(stroker);
    if (library) FT_Done_FreeType(library);
  }

  Status add(const platform::FontFace& wanted) {
    const auto unreadable = [&](const std::string& why) {
      return fail(ErrorKind::BadInput, wanted.file + "（" + why + "）");
    };
    const auto facts = platform::file_facts(wanted.file);
    if (!facts) return unreadable(platform::error_text(facts.error()));
    if (facts->type != platform::FileType::Regular) return unreadable("不是文件");
    auto face = std::make_unique<Face>();
    face->in.open(platform::native_path(wanted.file), std::ios::binary);
    if (!face->in) return unreadable("打不开");
    face->stream.size = static_cast<unsigned long>(facts->size);
    face->stream.descriptor.pointer = &face->in;
    face->stream.read = read_stream;
    FT_Open_Args args{};
    args.flags = FT_OPEN_STREAM;
    args.stream = &face->stream;
    if (FT_Open_Face(library, &args, wanted.index, &face->face) != 0) {
      // Keeps ~Face from closing a face that was never opened.
      face->face = nullptr;
      return unreadable("不是字体文件，或文件已损坏");
    }
    if (!FT_IS_SCALABLE(face->face)) return unreadable("不是能缩放的轮廓字体");
    faces.push_back(std::move(face));
    identity += (identity.empty() ? "" : ";") + facts_identity(wanted);
    return {};
  }

  // Tests by loading, as a character map may list glyphs that exist only as bitmaps, which cannot
  // be scaled or stroked here. It works before set_size too, as only the format matters.
  bool has_outline(FT_Face face, FT_UInt glyph) {
    return FT_Load_Glyph(face, glyph, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) == 0 &&
           face->glyph->format == FT_GLYPH_FORMAT_OUTLINE;
  }
};

// These are defined here because the unique_ptr needs the complete Impl to destroy it.
TitleFont::TitleFont(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
TitleFont::TitleFont(TitleFont&& other) noexcept = default;
TitleFont& TitleFont::operator=(TitleFont&& other) noexcept = default;
TitleFont::~TitleFont() = default;

Result<TitleFont> TitleFont::open(const std::vector<platform::FontFace>& faces) {
  auto impl = std::make_unique<Impl>();
  if (FT_Init_FreeType(&impl->library) != 0 || FT_Stroker_New(impl->library, &impl->stroker) != 0) {
    return fail("字体库无法启动");
  }
  for (const auto& face : faces) {
    if (auto added = impl->add(face); !added) return fail(added.error());
  }
  if (impl->faces.empty()) return fail(ErrorKind::BadInput, "（没有字体）");
  return TitleFont(std::move(impl));
}

const std::string& TitleFont::identity() const { return impl_->identity; }

// The order of the faces is the order of preference. Index 0 is the font's "missing glyph"
// picture, so it counts as not found and the next face is tried.
std::optional<GlyphRef> TitleFont::find(char32_t c) {
  if (const auto it = impl_->found.find(c); it != impl_->found.end()) return it->second;
  std::optional<GlyphRef> ref;
  for (std::size_t i = 0; i < impl_->faces.size() && !ref; ++i) {
    FT_Face face = impl_->faces[i]->face;
    const FT_UInt glyph = FT_Get_Char_Index(face, c);
    if (glyph != 0 && impl_->has_outline(face, glyph)) ref = GlyphRef{i, glyph};
  }
  impl_->found.emplace(c, ref);
  return ref;
}

void TitleFont::set_size(std::uint32_t pixels) {
  for (const auto& face : impl_->faces) FT_Set_Pixel_Sizes(face->face, 0, pixels);
}

// In 1/64 pixel at the current size, so 640 is 10 pixels; a glyph that fails to load takes no
// room.
std::int64_t TitleFont::advance(GlyphRef glyph) {
  FT_Face face = impl_->faces.at(glyph.face)->face;
  if (FT_Load_Glyph(face, glyph.glyph, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) != 0) return 0;
  return face->glyph->advance.x;
}

// Taken from the first face alone, so line height does not change when a character comes from a
// later one.
std::int64_t TitleFont::ascender() const { return impl_->faces.front()->face->size->metrics.ascender; }

std::int64_t TitleFont::descender() const {
  // FreeType gives depths below the baseline as negative numbers; turned positive, the value can
  // be added to the ascender for a line's height.
  return -impl_->faces.front()->face->size->metrics.descender;
}

GlyphMask TitleFont::mask(GlyphRef ref, std::int64_t stroke) {
  GlyphMask out;
  FT_Face face = impl_->faces.at(ref.face)->face;
  if (FT_Load_Glyph(face, ref.glyph, FT_LOAD_NO_BITMAP | FT_LOAD_NO_HINTING) != 0) return out;
  FT_Glyph raw = nullptr;
  if (FT_Get_Glyph(face->glyph, &raw) != 0) return out;
  if (stroke > 0 && raw->format == FT_GLYPH_FORMAT_OUTLINE) {
    FT_Stroker_Set(impl_->stroker, static_cast<FT_Fixed>(stroke), FT_STROKER_LINECAP_ROUND,
                   FT_STROKER_LINEJOIN_ROUND, 0);
    // The outside border of every contour, filled: the glyph grown by the radius.
    FT_Glyph_StrokeBorder(&raw, impl_->stroker, 0, 1);
  }
  // On success the outline is freed and raw points to the new bitmap glyph; on failure raw is
  // still the old glyph and must be freed by hand. That is why OwnedGlyph takes over only
  // afterwards.
  if (FT_Glyph_To_Bitmap(&raw, FT_RENDER_MODE_NORMAL, nullptr, 1) != 0) {
    FT_Done_Glyph(raw);
    return out;
  }
  const OwnedGlyph glyph(raw);
  const auto* bitmap = reinterpret_cast<FT_BitmapGlyph>(raw);
  const FT_Bitmap& b = bitmap->bitmap;
  if (b.pixel_mode != FT_PIXEL_MODE_GRAY) return out;
  out.left = bitmap->left;
  out.top = bitmap->top;
  out.width = b.width;
  out.height = b.rows;
  out.alpha.resize(std::size_t{b.width} * b.rows);
  for (std::uint32_t y = 0; y < b.rows; ++y) {
    // Rows in the bitmap lie pitch bytes apart, which may be more than the width, while alpha has
    // no gaps: with width 5 and pitch 8, row 2 is copied from byte 16 to byte 10.
    const unsigned char* row = b.buffer + static_cast<std::ptrdiff_t>(y) * b.pitch;
    std::memcpy(out.alpha.data() + std::size_t{y} * b.width, row, b.width);
  }
  return out;
}

}  // namespace lm
