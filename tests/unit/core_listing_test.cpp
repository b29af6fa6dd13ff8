/*
 * Runs the folder listing against real temporary folders and checks what is kept, how it is
 * ordered and which text a failure gives. Most cases call list_dir and list_subdirs on the same
 * folder, because the two must agree on folder names, skipped names and errors. The permission
 * case needs a process without root's rights, so it lists the folder in a forked child and reads
 * the answer through a pipe.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include "core/paths.h"
#include "support/testing.h"

namespace lm {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

using Names = std::vector<std::string>;

// Bytes order digits before capitals, capitals before small letters, and non-ASCII names last.
// 10.jpg therefore comes before 2.jpg, and B.JPG before a.jpg. Extensions match in either case,
// while a name without a dot, such as jpg, is no picture.
TEST(CoreListing, SortsPicturesAudioAndFoldersByBytes) {
  TempDir t;
  for (const char* name : {"B.JPG", "a.jpg", ".hidden.png", "notes.txt", "x.Mp3", "10.jpg", "2.jpg",
                           "春.png", "c.JPEG", "d.webp", "e.jfif", "song.flac", "noext", "jpg",
                           "v.mp4", "w.WAV"})
    testing::write_file(t.file(name), "x");
  for (const char* name : {"sub", "Sub2", ".git", "照片"}) fs::create_directory(t.file(name));

  auto listing = list_dir(t.path());
  ASSERT_TRUE(listing) << listing.error().text;
  EXPECT_EQ(listing->dir, t.path());
  EXPECT_EQ(listing->images, (Names{t.file("10.jpg"), t.file("2.jpg"), t.file("B.JPG"),
                                    t.file("a.jpg"), t.file("c.JPEG"), t.file("d.webp"),
                                    t.file("e.jfif"), t.file("春.png")}));
  EXPECT_EQ(listing->audios, (Names{t.file("song.flac"), t.file("w.WAV"), t.file("x.Mp3")}));
  // Folders come back as bare names, whereas pictures and audio files carry their full path.
  EXPECT_EQ(listing->subDirs, (Names{"Sub2", "sub", "照片"}));
  EXPECT_TRUE(listing->non_utf8.empty());

  auto subdirs = list_subdirs(t.path());
  ASSERT_TRUE(subdirs) << subdirs.error().text;
  EXPECT_EQ(*subdirs, (Names{"Sub2", "sub", "照片"}));
}

TEST(CoreListing, TypedPathsAreNormalisedFirst) {
  TempDir t;
  testing::write_file(t.file("a.png"), "x");
  // Surrounding blanks and one pair of quotes are taken off, and dir answers the cleaned path.
  auto listing = list_dir("  \"" + t.path() + "\" ");
  ASSERT_TRUE(listing) << listing.error().text;
  EXPECT_EQ(listing->dir, t.path());
  EXPECT_EQ(listing->images, (Names{t.file("a.png")}));
}

TEST(CoreListing, LinksAreJudgedByTheirTargetAndOddEntriesSkipped) {
  TempDir t;
  TempDir elsewhere;
  testing::write_file(elsewhere.file("real.jpg"), "x");
  fs::create_directory(elsewhere.file("real_dir"));
  fs::create_symlink(elsewhere.file("real.jpg"), t.file("linked.jpg"));
  fs::create_directory_symlink(elsewhere.file("real_dir"), t.file("linked_dir"));
  fs::create_symlink(elsewhere.file("gone.jpg"), t.file("broken.jpg"));
  fs::create_symlink(elsewhere.file("gone"), t.file("broken_dir"));
  // A named pipe with an audio extension is neither a regular file nor a folder, so it must appear
  // in no list.
  ASSERT_EQ(mkfifo(t.file("pipe.mp3").c_str(), 0600), 0);
  fs::create_directory(t.file("folder.jpg"));  // a folder named like a picture
  testing::write_file(t.file("plain.jpg"), "x");

  auto listing = list_dir(t.path());
  ASSERT_TRUE(listing) << listing.error().text;
  EXPECT_EQ(listing->images, (Names{t.file("linked.jpg"), t.file("plain.jpg")}));
  EXPECT_TRUE(listing->audios.empty());
  EXPECT_EQ(listing->subDirs, (Names{"folder.jpg", "linked_dir"}));
  EXPECT_EQ(*list_subdirs(t.path()), (Names{"folder.jpg", "linked_dir"}));
}

TEST(CoreListing, NamesThatAreNotUtf8AreSkippedAndReported) {
  TempDir t;
  testing::write_file(t.file("ok.jpg"), "x");
  testing::write_file(t.file("\xD6\xD0\xCE\xC4.jpg"), "x");  // GBK bytes
  // The literal is split because a hex escape takes in as many hex digits as follow, and the d of
  // dir is one.
  fs::create_directory(t.file("\xFF" "dir"));
  testing::write_file(t.file(".\xFF"), "x");  // hidden: skipped without a word

  auto listing = list_dir(t.path());
  ASSERT_TRUE(listing) << listing.error().text;
  EXPECT_EQ(listing->images, (Names{t.file("ok.jpg")}));
  EXPECT_TRUE(listing->subDirs.empty());
  // Each bad byte becomes one replacement character, so the four GBK bytes give four. The order is
  // that of the replaced texts: d sorts before the first byte of a second replacement character,
  // although the raw byte 0xD6 is lower than 0xFF.
  EXPECT_EQ(listing->non_utf8, (Names{"\uFFFDdir", "\uFFFD\uFFFD\uFFFD\uFFFD.jpg"}));
  EXPECT_EQ(non_utf8_warning(listing->non_utf8),
            "文件名不是 UTF-8，已跳过：\uFFFDdir、\uFFFD\uFFFD\uFFFD\uFFFD.jpg");
  EXPECT_EQ(non_utf8_warning({}), "");
  std::vector<std::string> skipped;
  // The list of skipped names is an optional argument; elsewhere list_subdirs is called without
  // it.
  EXPECT_TRUE(list_subdirs(t.path(), &skipped)->empty());
  EXPECT_EQ(skipped, listing->non_utf8);
}

TEST(CoreListing, FoldersThatCannotBeListedGiveTheirMessage) {
  TempDir t;
  testing::write_file(t.file("a.jpg"), "x");
  // Covers a missing path, a file, a text that is empty once unquoted, and a path below a file.
  // The message names the cleaned path, not the text as typed.
  struct Case {
    std::string given, message;
  } cases[] = {
      {t.file("missing"), "目录不存在或不可访问: " + t.file("missing")},
      {"  \"" + t.file("a.jpg") + "\"", "目录不存在或不可访问: " + t.file("a.jpg")},
      {"\"\"", "目录不存在或不可访问: "},
      {t.file("a.jpg/x"), "目录不存在或不可访问: " + t.file("a.jpg/x")},
  };
  for (const auto& c : cases) {
    auto listing = list_dir(c.given);
    ASSERT_FALSE(listing) << c.given;
    EXPECT_EQ(listing.error().text, c.message);
    auto subdirs = list_subdirs(c.given);
    ASSERT_FALSE(subdirs) << c.given;
    EXPECT_EQ(subdirs.error().text, c.message);
  }
}

// Answers list_dir's error text for the path, computed in a child process that runs as an
// ordinary user (root reads every folder, so it cannot see this failure).
std::string list_error_as_user(const std::string& path) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    // The group is changed first, because after setuid the process may no longer do so. A failure
    // here exits without writing, so the parent answers an empty text.
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(1);
    auto listing = list_dir(path);
    const std::string text = listing ? "listed" : listing.error().text;
    (void)!write(fds[1], text.data(), text.size());
    _exit(0);
  }
  // The parent must close its own write end, or the read loop would never see the end of the data.
  close(fds[1]);
  std::string text;
  char buf[512];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) text.append(buf, static_cast<std::size_t>(n));
  close(fds[0]);
  // Reaps the child after the pipe is drained, so the child cannot be stuck writing while the
  // parent waits.
  waitpid(pid, nullptr, 0);
  return text;
}

TEST(CoreListing, UnreadableFolderGivesTheSystemText) {
  TempDir t;
  // mkdtemp creates the folder for its owner alone. Opening it to others makes sure the refusal
  // comes from the locked folder inside.
  ASSERT_EQ(chmod(t.path().c_str(), 0755), 0);
  fs::create_directory(t.file("locked"));
  ASSERT_EQ(chmod(t.file("locked").c_str(), 0), 0);
  EXPECT_EQ(list_error_as_user(t.file("locked")),
            "读取目录失败 " + t.file("locked") + ": Permission denied");
  // Gives the owner access again, so that TempDir can clear the folder when the tests do not run
  // as root.
  chmod(t.file("locked").c_str(), 0700);
}

}  // namespace
}  // namespace lm
