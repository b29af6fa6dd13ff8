// Titles on Windows: the Chinese fonts of the fonts folder, FreeType reading a font under a
// Chinese path, and titles files in GB18030. scripts/windows-test.sh puts Debian's Noto CJK
// into the prefix's fonts folder under the name of Microsoft YaHei Bold, as a Chinese Windows
// would have it.
#include <windows.h>

#include <gtest/gtest.h>

#include "jobs/titles.h"
#include "platform/fonts.h"
#include "platform/platform.h"
#include "platform/win/wide.h"
#include "render/title.h"
#include "windows/win_support.h"

namespace lm {
namespace {

TEST(WinFonts, TakesTheChineseFontsOfTheFontsFolderFirst) {
  const auto faces = platform::chinese_fonts();
  if (faces.empty()) GTEST_SKIP() << "no Chinese font in this prefix's fonts folder";
  EXPECT_TRUE(faces.front().file.ends_with("\\msyhbd.ttc")) << faces.front().file;
  EXPECT_EQ(faces.front().index, 0);
  for (const auto& face : faces) {
    EXPECT_NE(::GetFileAttributesW(platform::win::widen(face.file).c_str()), INVALID_FILE_ATTRIBUTES);
  }
}

TEST(WinFonts, DrawsAChineseTitleWithAFontUnderAChinesePath) {
  const auto faces = platform::chinese_fonts();
  if (faces.empty()) GTEST_SKIP() << "no Chinese font in this prefix's fonts folder";
  wintest::TempFolder dir;
  const std::string copy = dir.file("字体 'a.ttc");
  ASSERT_TRUE(::CopyFileW(platform::win::widen(faces.front().file).c_str(),
                          platform::win::widen(copy).c_str(), TRUE));
  auto font = TitleFont::open({{copy, 0}});
  ASSERT_TRUE(font) << font.error().text;
  const auto glyph = font->find(U'标');
  ASSERT_TRUE(glyph);
  EXPECT_NE(glyph->glyph, 0u);
  auto overlay = title_overlay(*font, "标题 Title", TitleStyle{}, 640, 360, 30);
  ASSERT_TRUE(overlay) << overlay.error().text;
  EXPECT_GT(overlay->picture.width(), 100u);
}

TEST(WinFonts, ReadsTitlesFilesInGb18030) {
  // Every Chinese Windows has code page 54936; Wine 8 has none, so there only a review holds.
  wchar_t probe[4];
  if (::MultiByteToWideChar(54936, MB_ERR_INVALID_CHARS, "\xB4\xBA", 2, probe, 4) != 1) {
    GTEST_SKIP() << "this system has no GB18030 code page (54936)";
  }
  wintest::TempFolder dir;
  // "春天" and U+20000, whose GB18030 form takes four bytes.
  ASSERT_TRUE(wintest::write_bytes(dir.file("标题.txt"), "\xB4\xBA\xCC\xEC\x0D\x0A\x95\x32\x82\x36\x0D\x0A"));
  auto titles = read_title_list(dir.file("标题.txt"));
  ASSERT_TRUE(titles) << titles.error().text;
  EXPECT_EQ(*titles, (std::vector<std::string>{"春天", "\xF0\xA0\x80\x80"}));
  EXPECT_FALSE(platform::decode_gb18030("\xB4").has_value());
}

}  // namespace
}  // namespace lm
