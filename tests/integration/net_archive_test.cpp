// Unpacking archives written by the tests with libarchive, in both kinds.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "net/archive.h"
#include "support/net_support.h"
#include "support/testing.h"

namespace lm {
namespace {

using testing::ArchiveItem;
using Type = ArchiveItem::Type;

// Packs small archives as 7z and as zip, unpacks them with extract_archive and checks what reaches
// the disk or which error comes back. write_archive takes the format by name and extract_archive
// takes it as an ArchiveKind, so a Format row keeps the two together. The kind is passed
// separately from the file, which lets one test hand over a mismatched pair. Each test works in a
// TempDir of its own and compares errors by their user-visible text.
struct Format {
  std::string name;
  ArchiveKind kind;
};
const Format kFormats[] = {{"7z", ArchiveKind::SevenZip}, {"zip", ArchiveKind::Zip}};

TEST(NetArchive, UnpacksFilesFoldersAndInsideLinks) {
  for (const Format& f : kFormats) {
    SCOPED_TRACE(f.name);
    testing::TempDir dir;
    const std::string archive = dir.file("a." + f.name);
    testing::write_archive(archive, f.name,
                           {{"top.txt", "top"},
                            {"./dir/", "", Type::Folder, 0755},
                            {"dir/tool", "#!tool", Type::File, 0755},
                            {"dir/sub/deep.txt", "deep"},
                            {"dir/alias", "tool", Type::Symlink}});
    // Neither dest nor nested exists yet, so extract_archive has to create both levels itself.
    const std::string dest = dir.file("dest/nested");
    testing::write_file(dir.file("existing"), "");
    ASSERT_TRUE(extract_archive(archive, f.kind, dest).has_value());
    EXPECT_EQ(testing::read_file(dest + "/top.txt"), "top");
    EXPECT_EQ(testing::read_file(dest + "/dir/tool"), "#!tool");
    EXPECT_EQ(testing::read_file(dest + "/dir/sub/deep.txt"), "deep");
    // read_symlink returns the stored target without following it, so the link must still hold the
    // relative text "tool" and not a resolved path.
    EXPECT_EQ(std::filesystem::read_symlink(dest + "/dir/alias"), "tool");
    struct stat st {};
    ASSERT_EQ(::stat((dest + "/dir/tool").c_str(), &st), 0);
    EXPECT_TRUE(st.st_mode & S_IXUSR);

    // Unpacking again replaces what is there.
    testing::write_file(dest + "/top.txt", "changed");
    // The second run also meets the existing folders and the dir/alias link, and none of them may
    // make it fail.
    ASSERT_TRUE(extract_archive(archive, f.kind, dest).has_value());
    EXPECT_EQ(testing::read_file(dest + "/top.txt"), "top");
  }
}

TEST(NetArchive, EntriesEscapingTheDestinationAreRefused) {
  // With dest at box/dest, a/../../escaped.txt goes into a, back to dest and then up to
  // box/escaped.txt. The link to ".." reaches the same place through link/escaped.txt. sub/link
  // climbs from dest/sub to box/x, so the link alone is refused although nothing is written
  // through it.
  const std::vector<std::vector<ArchiveItem>> cases = {
      {{"ok.txt", "ok"}, {"../escaped.txt", "bad"}},
      {{"a/../../escaped.txt", "bad"}},
      {{"/tmp/lumerra-absolute-escape.txt", "bad"}},
      {{"link", "..", Type::Symlink}, {"link/escaped.txt", "bad"}},
      {{"link", "/tmp", Type::Symlink}},
      {{"sub/link", "../../x", Type::Symlink}},
  };
  for (const Format& f : kFormats) {
    for (std::size_t i = 0; i < cases.size(); ++i) {
      SCOPED_TRACE(f.name + " case " + std::to_string(i));
      testing::TempDir dir;
      const std::string archive = dir.file("a." + f.name);
      testing::write_archive(archive, f.name, cases[i]);
      // Two levels below the TempDir, so an entry that climbs one or two steps still lands inside
      // the temporary folder, where the checks below look for it.
      const std::string dest = dir.file("box/dest");
      const auto done = extract_archive(archive, f.kind, dest);
      ASSERT_FALSE(done.has_value());
      EXPECT_TRUE(done.error().text.starts_with("解压失败：")) << done.error().text;
      EXPECT_FALSE(testing::exists(dir.file("box/escaped.txt")));
      EXPECT_FALSE(testing::exists(dir.file("escaped.txt")));
      EXPECT_FALSE(testing::exists("/tmp/lumerra-absolute-escape.txt"));
      EXPECT_FALSE(testing::exists(dest + "/link"));
    }
  }
}

TEST(NetArchive, KindDecidesTheFormat) {
  testing::TempDir dir;
  testing::write_archive(dir.file("real.zip"), "zip", {{"f", "x"}});
  testing::write_archive(dir.file("real.7z"), "7z", {{"f", "x"}});
  testing::write_file(dir.file("text"), "just some text");
  // The first four rows fail while reading, so only the prefix is fixed. The last two name a kind
  // that cannot be unpacked and expect a message of their own, although real.zip is a valid
  // archive.
  const struct {
    std::string file;
    ArchiveKind kind;
    std::string error;  // prefix of the expected error
  } cases[] = {
      {"real.zip", ArchiveKind::SevenZip, "解压失败："},  // a zip delivered as 7z
      {"real.7z", ArchiveKind::Zip, "解压失败："},
      {"text", ArchiveKind::SevenZip, "解压失败："},
      {"missing", ArchiveKind::Zip, "解压失败："},
      {"real.zip", ArchiveKind::Unrecognised, "不是可识别的压缩包"},
      {"real.zip", ArchiveKind::Executable, "这是一个可执行文件，不是压缩包"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file);
    const auto done = extract_archive(dir.file(c.file), c.kind, dir.file("dest"));
    ASSERT_FALSE(done.has_value());
    EXPECT_TRUE(done.error().text.starts_with(c.error)) << done.error().text;
    if (c.error == "解压失败：") {
      // A text longer than the prefix shows that some detail follows the colon.
      EXPECT_GT(done.error().text.size(), c.error.size());
    }
  }
}

TEST(NetArchive, DestinationThatCannotBeCreatedAndTimeLimit) {
  testing::TempDir dir;
  testing::write_archive(dir.file("a.zip"), "zip", {{"f", "x"}});
  testing::write_file(dir.file("file"), "");
  // The parent of the destination is a regular file, so creating the folder fails whatever rights
  // the user has, root included.
  const auto blocked =
      extract_archive(dir.file("a.zip"), ArchiveKind::Zip, dir.file("file/dest"));
  ASSERT_FALSE(blocked.has_value());
  EXPECT_TRUE(blocked.error().text.starts_with("目录创建失败（")) << blocked.error().text;

  // With zero seconds the limit has passed as soon as work starts, so the result does not depend
  // on the speed of the machine.
  const auto late = extract_archive_within(dir.file("a.zip"), ArchiveKind::Zip, dir.file("d"),
                                           std::chrono::seconds(0));
  ASSERT_FALSE(late.has_value());
  EXPECT_EQ(late.error().text, "解压超时");
}

}  // namespace
}  // namespace lm
