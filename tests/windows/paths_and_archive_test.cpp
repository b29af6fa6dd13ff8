// Path text on Windows: both separators, drive and share roots, UTF-8 names through the
// standard library, and an archive unpacked into and out of folders with Chinese names.
#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>
#include <windows.h>

#include "core/paths.h"
#include "net/archive.h"
#include "platform/native_path.h"
#include "platform/win/wide.h"
#include "windows/win_support.h"

namespace lm {
namespace {

TEST(WinPaths, BothSeparatorsAndWindowsRoots) {
  EXPECT_EQ(file_name("C:\\素材\\图片 '甲'.jpg"), "图片 '甲'.jpg");
  // A trailing separator is ignored, and both kinds may be mixed in one path.
  EXPECT_EQ(file_name("C:\\素材/子\\"), "子");
  EXPECT_EQ(parent_folder("C:\\素材\\图片.jpg"), "C:\\素材");
  // The folder already ends in a backslash, so no second one is added.
  EXPECT_EQ(join_path("C:\\素材\\", "a.jpg"), "C:\\素材\\a.jpg");
  EXPECT_EQ(file_stem("D:/视频/成片 1.mp4"), "成片 1");

  // A path is absolute only with a drive and a separator, or as a share. "C:x" still depends on
  // the current folder of drive C, and "\x" on the current drive.
  struct Case {
    const char* path;
    bool absolute;
  } const cases[] = {{"C:\\x", true}, {"c:/x", true},  {"\\\\server\\share\\x", true},
                     {"C:x", false},  {"x\\y", false}, {"\\x", false},
                     {"", false}};
  for (const Case& c : cases) EXPECT_EQ(platform::is_absolute_path(c.path), c.absolute) << c.path;
}

TEST(WinPaths, Utf8TextReachesTheFileSystemAndComesBack) {
  wintest::TempFolder folder;
  // Chinese and accented Latin letters together make it likely that a detour through the system's
  // legacy code page would damage the name.
  const std::string name = folder.file("成片 '一' ünï.txt");
  ASSERT_TRUE(wintest::write_bytes(name, "ok"));
  std::error_code ec;
  EXPECT_TRUE(std::filesystem::is_regular_file(platform::native_path(name), ec));
  bool listed = false;
  for (const auto& entry :
       std::filesystem::directory_iterator(platform::native_path(folder.path())))
    listed = listed || platform::utf8_path(entry.path().filename()) == "成片 '一' ünï.txt";
  EXPECT_TRUE(listed);
  // Bytes that are not UTF-8 never name another file.
  EXPECT_EQ(platform::native_path("a\xff").native(), L"a\xfffd");
}

// ASSERT needs a function returning void, and a failed one leaves only this helper: the calling
// test carries on.
void write_7z(const std::string& path,
              const std::vector<std::pair<std::wstring, std::string>>& files) {
  archive* a = archive_write_new();
  archive_write_set_format_7zip(a);
  archive_write_set_format_option(a, "7zip", "compression", "store");
  ASSERT_EQ(archive_write_open_filename_w(a, platform::win::widen(path).c_str()), ARCHIVE_OK);
  for (const auto& [name, content] : files) {
    archive_entry* e = archive_entry_new();
    archive_entry_copy_pathname_w(e, name.c_str());
    archive_entry_set_filetype(e, AE_IFREG);
    archive_entry_set_perm(e, 0644);
    // The size has to be known before the header, because the writer accepts no more content than
    // was declared.
    archive_entry_set_size(e, static_cast<la_int64_t>(content.size()));
    ASSERT_EQ(archive_write_header(a, e), ARCHIVE_OK);
    archive_write_data(a, content.data(), content.size());
    archive_entry_free(e);
  }
  // The 7z index is written on closing, so the package cannot be read before this.
  archive_write_close(a);
  archive_write_free(a);
}

TEST(WinArchive, UnpacksChineseNamesIntoAChineseFolder) {
  wintest::TempFolder folder;
  const std::string package = folder.file("组件 '包'.7z");
  // There are no entries for the folders themselves, so unpacking has to create "bin" and the
  // other parents, as well as the target.
  write_7z(package,
           {{L"ffmpeg-4.1/bin/ffmpeg.exe", "MZ tool"}, {L"ffmpeg-4.1/说明 '甲'.txt", "文本"}});
  const std::string target = folder.file("解压 目录");
  const Status done = extract_archive(package, ArchiveKind::SevenZip, target);
  ASSERT_TRUE(done) << done.error().text;
  EXPECT_EQ(wintest::read_bytes(target + "\\ffmpeg-4.1\\bin\\ffmpeg.exe"), "MZ tool");
  EXPECT_EQ(wintest::read_bytes(target + "\\ffmpeg-4.1\\说明 '甲'.txt"), "文本");
}

TEST(WinArchive, NamesReachingOutsideAreRefused) {
  // An absolute drive path, a direct climb, a climb hidden behind a descent (one level down, two
  // up, ending one above the target), a rooted path and a drive-relative one. All use backslashes,
  // so a check that splits only at "/" would miss them.
  for (const wchar_t* name :
       {L"C:\\evil.txt", L"..\\up.txt", L"a\\..\\..\\x.txt", L"\\root.txt", L"D:evil.txt"}) {
    wintest::TempFolder folder;
    const std::string package = folder.file("bad.7z");
    write_7z(package, {{name, "x"}});
    const Status done = extract_archive(package, ArchiveKind::SevenZip, folder.file("out"));
    ASSERT_FALSE(done) << platform::win::narrow(name);
    // The wording is checked so that a package failing for another reason, such as being
    // unreadable, does not pass as a refusal.
    EXPECT_TRUE(done.error().text.starts_with("解压失败：压缩包里的条目会写到目标目录之外"))
        << done.error().text;
  }
}

}  // namespace
}  // namespace lm
