#include "platform/fonts.h"

#include <fontconfig/fontconfig.h>

#include <memory>
#include <optional>

namespace lm::platform {
namespace {

// Characters the primary face lacks are looked up in a few more faces, not in every font.
constexpr std::size_t kFallbacks = 3;

struct PatternFree {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct FontSetFree {
  void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};

bool draws_chinese(FcPattern* font) {
  FcLangSet* langs = nullptr;
  return FcPatternGetLangSet(font, FC_LANG, 0, &langs) == FcResultMatch &&
         FcLangSetHasLang(langs, reinterpret_cast<const FcChar8*>("zh-cn")) != FcLangDifferentLang;
}

std::optional<FontFace> face_of(FcPattern* font) {
  FcChar8* file = nullptr;
  int index = 0;
  FcBool outline = FcFalse;
  if (FcPatternGetString(font, FC_FILE, 0, &file) != FcResultMatch) return std::nullopt;
  // Bitmap-only fonts (colour emoji among them) cannot be scaled to a title's size.
  if (FcPatternGetBool(font, FC_OUTLINE, 0, &outline) == FcResultMatch && !outline) return std::nullopt;
  FcPatternGetInteger(font, FC_INDEX, 0, &index);
  return FontFace{reinterpret_cast<const char*>(file), index};
}

}  // namespace

std::vector<FontFace> chinese_fonts() {
  if (!FcInit()) return {};
  std::unique_ptr<FcPattern, PatternFree> pattern(
      FcNameParse(reinterpret_cast<const FcChar8*>("sans-serif:lang=zh-cn:weight=bold")));
  if (!pattern) return {};
  FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern);
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  std::unique_ptr<FcFontSet, FontSetFree> sorted(
      FcFontSort(nullptr, pattern.get(), FcTrue, nullptr, &result));
  if (!sorted) return {};

  // The best match that draws Chinese leads, whatever the local configuration ranks above
  // it; the fonts after it in fontconfig's order stand in for what it lacks.
  std::vector<FontFace> faces;
  std::vector<FontFace> before;
  for (int i = 0; i < sorted->nfont && faces.size() <= kFallbacks; ++i) {
    FcPattern* font = sorted->fonts[i];
    const auto face = face_of(font);
    if (!face) continue;
    if (faces.empty() && !draws_chinese(font)) {
      if (before.size() < kFallbacks) before.push_back(*face);
      continue;
    }
    faces.push_back(*face);
  }
  if (faces.empty()) return {};
  for (const FontFace& face : before) {
    if (faces.size() > kFallbacks) break;
    faces.push_back(face);
  }
  return faces;
}

}  // namespace lm::platform
