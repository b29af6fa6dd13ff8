// Files, links, locks and folders whose names hold Chinese characters, blanks and an
// apostrophe: UTF-8 inside, UTF-16 at every call.
#include <windows.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "platform/file.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/win/wide.h"
#include "windows/win_support.h"

namespace lm::platform {
namespace {

TEST(WinFiles, FileWritesAndReadsUnderAChineseName) {
  wintest::TempFolder folder;
  const std::string path = folder.file("视频 '一'.mp4");
  auto created = File::create(path);
  ASSERT_TRUE(created.has_value()) << created.error().text;
  ASSERT_TRUE(created->write_all("0123456789", 10).has_value());
  ASSERT_TRUE(created->close().has_value());
  auto opened = File::open_read(path);
  ASSERT_TRUE(opened.has_value()) << opened.error().text;
  // The fallback 0 differs from the expected 10, so a failed call shows up as a mismatch.
  EXPECT_EQ(opened->regular_size().value_or(0), 10u);
  char buf[16];
  EXPECT_EQ(opened->read(buf, sizeof buf).value_or(0), 10u);
  // Here 0 is the right answer, the end of the file, so the fallback is 99 to keep an error from
  // looking like it.
  EXPECT_EQ(opened->read(buf, sizeof buf).value_or(99), 0u);
  EXPECT_FALSE(File::create_new(path).has_value());
  // A folder has no regular size, and that is reported as an error instead of 0.
  EXPECT_FALSE(File::open_read(folder.path())->regular_size().has_value());
}

TEST(WinFiles, PrivateFileIsNewAndRemovable) {
  wintest::TempFolder folder;
  const std::string path = folder.file("打开 '页'.html");
  auto created = File::create_private(path);
  ASSERT_TRUE(created.has_value()) << created.error().text;
  ASSERT_TRUE(created->write_all("<p>", 3).has_value());
  ASSERT_TRUE(created->close().has_value());
  EXPECT_EQ(wintest::read_bytes(path), "<p>");
  EXPECT_FALSE(File::create_private(path).has_value());
  ASSERT_TRUE(remove_file(path).has_value());
  EXPECT_EQ(check_path(path).state, PathState::Missing);
  // Removing a file that is already gone is an error, not a silent success.
  EXPECT_FALSE(remove_file(path).has_value());
}

TEST(WinFiles, HardLinkSharesTheData) {
  wintest::TempFolder folder;
  const std::string from = folder.file("原图 1.png"), to = folder.file("已用 图片.png");
  ASSERT_TRUE(wintest::write_bytes(from, "picture"));
  ASSERT_TRUE(hard_link(from, to).has_value());
  EXPECT_EQ(wintest::read_bytes(to), "picture");
  // The name is now taken, and a second link must fail with a message instead of replacing it.
  const auto again = hard_link(from, to);
  ASSERT_FALSE(again.has_value());
  EXPECT_FALSE(again.error().text.empty());
}

TEST(WinFiles, MoveNeverReplaces) {
  wintest::TempFolder folder;
  const std::string a = folder.file("甲.part"), b = folder.file("乙.mp4");
  ASSERT_TRUE(wintest::write_bytes(a, "new"));
  ASSERT_TRUE(wintest::write_bytes(b, "old"));
  // A taken name has its own outcome, and both files stay as they were: the second move below
  // still finds "new" in the source.
  EXPECT_EQ(move_no_replace(a, b).outcome, MoveOutcome::NameTaken);
  EXPECT_EQ(wintest::read_bytes(b), "old");
  // Once the name is free the same call succeeds, which shows that only the existing file stood in
  // the way.
  ASSERT_EQ(::DeleteFileW(win::widen(b).c_str()), TRUE);
  EXPECT_EQ(move_no_replace(a, b).outcome, MoveOutcome::Moved);
  EXPECT_EQ(wintest::read_bytes(b), "new");
  EXPECT_EQ(check_path(a).state, PathState::Missing);
  EXPECT_EQ(check_path(b).state, PathState::Present);
}

TEST(WinFiles, OwnedFileIsLockedWhileOpen) {
  wintest::TempFolder folder;
  const std::string source = folder.file("源 文件");
  ASSERT_TRUE(wintest::write_bytes(source, std::string(100000, 'x')));
  auto owned = OwnedFile::create(folder.path(), "片段_", ".mp4");
  ASSERT_TRUE(owned.has_value()) << owned.error().text;
  // create receives a folder, a prefix and a suffix, so the full name has to be asked for.
  const std::string path = owned->path();
  EXPECT_TRUE(is_locked(path));
  // A child such as ffmpeg writes the part file through its C runtime while it stays locked.
  FILE* child_style = ::_wfopen(win::widen(path).c_str(), L"wb");
  ASSERT_NE(child_style, nullptr);
  EXPECT_GE(std::fputs("frame", child_style), 0);
  std::fclose(child_style);
  EXPECT_EQ(wintest::read_bytes(path), "frame");
  EXPECT_TRUE(is_locked(path));
  ASSERT_TRUE(owned->fill_from(source).has_value());
  // Exactly 100000 bytes: the five of "frame" are replaced, where appending would give 100005.
  EXPECT_EQ(wintest::read_bytes(path).size(), 100000u);
  owned->discard();
  EXPECT_EQ(check_path(path).state, PathState::Missing);

  const std::string lock_path = folder.file("运行.lock");
  {
    // The lock is held until the end of this block; its destructor lets go, and the check after
    // the block relies on that.
    auto lock = FileLock::acquire(lock_path);
    ASSERT_TRUE(lock.has_value()) << lock.error().text;
    EXPECT_TRUE(is_locked(lock_path));
    // A second attempt is refused even within the same process.
    EXPECT_FALSE(FileLock::acquire(lock_path).has_value());
  }
  EXPECT_FALSE(is_locked(lock_path));
  // A file that does not exist counts as unlocked.
  EXPECT_FALSE(is_locked(folder.file("不存在")));
}

TEST(WinFiles, PrivateFoldersWithTheirParents) {
  wintest::TempFolder folder;
  // Several levels are missing at once, and the path mixes both separators.
  const std::string deep = folder.path() + "\\数据 'a'/temp/片段";
  ASSERT_TRUE(make_private_dirs(deep).has_value()) << make_private_dirs(deep).error().text;
  EXPECT_EQ(check_path(deep).state, PathState::Present);
  // Folders that already exist are a success, so the call can be repeated.
  EXPECT_TRUE(make_private_dirs(deep).has_value());
  EXPECT_TRUE(safe_from_other_users(deep));
  const std::string file = folder.file("一个文件");
  ASSERT_TRUE(wintest::write_bytes(file, "x"));
  // A regular file stands where a parent folder would be needed, so this has to fail.
  EXPECT_FALSE(make_private_dirs(file + "\\下面").has_value());
  EXPECT_TRUE(writable_by_user(deep));
}

TEST(WinFiles, NotesFollowTheFileOrAreUnsupported) {
  wintest::TempFolder folder;
  const std::string path = folder.file("缓存 片段");
  ASSERT_TRUE(wintest::write_bytes(path, "x"));
  const auto written = write_file_note(path, "key-1");
  ASSERT_TRUE(written.has_value()) << written.error().text;
  const FileNote note = read_file_note(path);
  // Two levels of result: an error means that writing failed, while a value of false means notes
  // are not supported here. The reader must then agree with the writer, so the test holds in
  // either case.
  if (*written) {
    EXPECT_EQ(note.state, NoteState::Present);
    EXPECT_EQ(note.text, "key-1");
  } else {
    EXPECT_EQ(note.state, NoteState::Unsupported);
  }
}

TEST(WinFiles, FactsGiveKindSizeTimeAndIdentity) {
  wintest::TempFolder folder;
  const std::string path = folder.file("图片 '甲'.png"), link = folder.file("链接 甲.png");
  ASSERT_TRUE(wintest::write_bytes(path, "picture"));
  ASSERT_TRUE(hard_link(path, link).has_value());
  const auto facts = file_facts(path);
  ASSERT_TRUE(facts.has_value()) << facts.error();
  EXPECT_EQ(facts->type, FileType::Regular);
  EXPECT_EQ(facts->size, 7u);
  const auto now_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch()).count();
  // 600'000'000'000 ns is ten minutes, in either direction. That is loose enough for clock
  // differences, but a time counted from 1601, as Windows file times are, or in 100 ns ticks would
  // fall far outside.
  EXPECT_LT(std::llabs(now_ns - facts->mtime_ns), 600'000'000'000LL);
  // Two names of one file share an identity. The file created next has the same content and size
  // but is a different one, so comparing those would not be enough.
  EXPECT_TRUE(facts->same_file(file_facts(link).value()));
  const std::string other = folder.file("图片 乙.png");
  ASSERT_TRUE(wintest::write_bytes(other, "picture"));
  EXPECT_FALSE(facts->same_file(file_facts(other).value()));
  EXPECT_EQ(file_facts(folder.path()).value().type, FileType::Folder);
  // The error is an errno value, so a missing file can be recognised by its code.
  EXPECT_EQ(file_facts(folder.file("没有")).error(), ENOENT);
}

TEST(WinFiles, PrivateFileWriteIsNewAndWhole) {
  wintest::TempFolder folder;
  const std::string path = folder.file("令牌 '一'.txt");
  ASSERT_TRUE(write_private_file(path, "secret").has_value());
  EXPECT_EQ(wintest::read_bytes(path), "secret");
  const auto again = write_private_file(path, "other");
  ASSERT_FALSE(again.has_value());
  EXPECT_FALSE(again.error().text.empty());
  // The refused write must leave the first content whole, neither emptied nor partly overwritten.
  EXPECT_EQ(wintest::read_bytes(path), "secret");
  // The parent folder is missing and is not created on the way.
  EXPECT_FALSE(write_private_file(folder.file("没有\\令牌.txt"), "x").has_value());
}

}  // namespace
}  // namespace lm::platform
