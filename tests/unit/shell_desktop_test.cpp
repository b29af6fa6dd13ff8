/*
 * Tests how links, folders and files are handed to the desktop's own programs. A FakeDesktop
 * supplies tools whose calls end up in a log, so a test compares that log with the expected
 * command line, or checks that no log exists when the input was refused. Paths go first to the
 * file manager over gdbus and fall back to the opener, while links and media files go straight to
 * the opener. Variables set through ScopedEnv make the fake tools fail or linger and last until
 * the end of their scope.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "shell/desktop.h"
#include "support/shell_support.h"

namespace lm {
namespace {

using testing::FakeDesktop;
using testing::TempDir;

TEST(Desktop, OpenExternalAcceptsOnlyLowerCaseHttpSchemes) {
  struct Case {
    const char* url;
    const char* opened;  // what the browser is handed; nullptr when refused
  };
  // Outer blanks are trimmed, including the ideographic space U+3000, but a control character in
  // the address refuses it whole instead of being cut out.
  const Case cases[] = {
      {"https://example.com/a?b=c", "https://example.com/a?b=c"},
      {"  https://example.com/x \u3000", "https://example.com/x"},
      {"http://127.0.0.1:8/", "http://127.0.0.1:8/"},
      {"HTTPS://example.com", nullptr},
      {"Http://example.com", nullptr},
      {"ftp://example.com", nullptr},
      {"file:///etc/passwd", nullptr},
      {"--help", nullptr},
      {"javascript:alert(1)", nullptr},
      {"", nullptr},
      {"https://example.com/\nhttps://evil.example", nullptr},
      {"https://example.com/\r\n--new-window", nullptr},
      {"https://exa\tmple.com", nullptr},
      {"https://example.com/\x7f", nullptr},
      {"https://example.com/\x01", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    FakeDesktop desktop;
    const Status status = open_external(c.url, desktop.tools);
    if (c.opened) {
      ASSERT_TRUE(status) << status.error().text;
      // The opener may still be running when the call returns, so the log is waited for.
      EXPECT_EQ(desktop.wait_for_log(1), std::string("xdg-open ") + c.opened + "\n");
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().text, "链接地址不合法");
      EXPECT_FALSE(testing::exists(desktop.log_path()));
    }
  }
}

TEST(Desktop, OpenExternalWithoutABrowserSaysSo) {
  FakeDesktop desktop;
  desktop.tools.opener = desktop.dir.file("no-such-launcher");
  const Status status = open_external("https://example.com", desktop.tools);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().text, "打不开链接，请确认已安装浏览器");
}

TEST(Desktop, OpenPathValidatesAndNormalises) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("相册 1"));
  struct Case {
    std::string path;
    std::string error;  // "" when the file manager is asked
  };
  // Blanks go first, then the quotes, then a trailing slash: the last case reaches the file
  // manager as the plain folder. Input with nothing left is reported as an empty path, not a
  // missing one.
  const Case cases[] = {
      {"", "路径为空"},
      {"   \u3000 ", "路径为空"},
      {"\"\"", "路径为空"},
      {dir.file("missing.jpg"), "路径不存在：" + dir.file("missing.jpg")},
      {" \"" + dir.file("missing") + "\" ", "路径不存在：" + dir.file("missing")},
      {"\"" + dir.file("相册 1") + "/\"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    FakeDesktop desktop;
    const Status status = open_path(c.path, desktop.tools);
    if (c.error.empty()) {
      ASSERT_TRUE(status) << status.error().text;
      EXPECT_NE(testing::read_file(desktop.log_path()).find("ShowFolders ['" + platform::file_uri(dir.file("相册 1")) + "']"),
                std::string::npos);
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().text, c.error);
      EXPECT_FALSE(testing::exists(desktop.log_path()));
    }
  }
}

TEST(Desktop, OpenPathSelectsAFileAndShowsAFolderOverTheBus) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("my folder"));
  // The name holds a space, an apostrophe and a percent sign, which become %20, %27 and %25. The
  // apostrophe matters most, because the URI sits inside single quotes in the gdbus argument and
  // would end the string early.
  testing::write_file(dir.file("my folder/it's 50%.jpg"), "x");
  const std::string bus = "gdbus call --session --timeout 5 --dest org.freedesktop.FileManager1 "
                          "--object-path /org/freedesktop/FileManager1 --method org.freedesktop.FileManager1.";
  const std::string folder_uri = platform::file_uri(dir.file("my folder"));
  {
    FakeDesktop desktop;
    ASSERT_TRUE(open_path(dir.file("my folder/it's 50%.jpg"), desktop.tools));
    EXPECT_EQ(testing::read_file(desktop.log_path()),
              bus + "ShowItems ['" + folder_uri + "/it%27s%2050%25.jpg'] \n");
  }
  {
    FakeDesktop desktop;
    ASSERT_TRUE(open_path(dir.file("my folder"), desktop.tools));
    EXPECT_EQ(testing::read_file(desktop.log_path()), bus + "ShowFolders ['" + folder_uri + "'] \n");
  }
}

TEST(Desktop, OpenPathFallsBackToTheFolderWhenNoFileManagerAnswers) {
  TempDir dir;
  testing::write_file(dir.file("clip.mp4"), "x");
  FakeDesktop desktop;
  testing::ScopedEnv no_bus("LUMERRA_FAKE_GDBUS_EXIT", "1");
  ASSERT_TRUE(open_path(dir.file("clip.mp4"), desktop.tools));
  // The first line is the failed gdbus call and the second the opener with the parent folder; the
  // leading newline in the search proves that the opener did not come first.
  const std::string log = desktop.wait_for_log(2);
  EXPECT_NE(log.find("\nxdg-open " + dir.path() + "\n"), std::string::npos) << log;
}

TEST(Desktop, OpenFileHandsOnlyAnExistingMediaFileToTheDefaultApplication) {
  TempDir dir;
  std::filesystem::create_directories(dir.file("folder"));
  // What a default application would run rather than play: a desktop entry, a script, a
  // program, a page, and a link that carries a video's name.
  for (const char* name : {"a clip.mp4", "song.MP3", "pic.jpeg", "run.desktop", "run.sh", "tool", "page.html"})
    testing::write_file(dir.file(name), "x");
  // The extension that counts is that of the link's target, though the refusal names the link as
  // it was given.
  std::filesystem::create_symlink(dir.file("run.desktop"), dir.file("linked.mp4"));
  struct Case {
    std::string path, error;  // "" when opened
  };
  // A folder gets the same answer as a missing file, and an upper-case extension is accepted too.
  const Case cases[] = {
      {"  ", "路径为空"},
      {dir.file("gone.mp4"), "文件不存在：" + dir.file("gone.mp4")},
      {dir.file("folder"), "文件不存在：" + dir.file("folder")},
      {dir.file("run.desktop"), "只能打开视频、音频或图片文件：" + dir.file("run.desktop")},
      {dir.file("run.sh"), "只能打开视频、音频或图片文件：" + dir.file("run.sh")},
      {dir.file("tool"), "只能打开视频、音频或图片文件：" + dir.file("tool")},
      {dir.file("page.html"), "只能打开视频、音频或图片文件：" + dir.file("page.html")},
      {dir.file("linked.mp4"), "只能打开视频、音频或图片文件：" + dir.file("linked.mp4")},
      {dir.file("a clip.mp4"), ""},
      {dir.file("song.MP3"), ""},
      {dir.file("pic.jpeg"), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    FakeDesktop desktop;
    const Status status = open_file(c.path, desktop.tools);
    if (c.error.empty()) {
      ASSERT_TRUE(status) << status.error().text;
      EXPECT_EQ(desktop.wait_for_log(1), "xdg-open " + c.path + "\n");
    } else {
      ASSERT_FALSE(status);
      EXPECT_EQ(status.error().text, c.error);
      EXPECT_FALSE(testing::exists(desktop.log_path()));
    }
  }
}

TEST(Desktop, FileUriEscapesEverythingButPlainCharacters) {
  EXPECT_EQ(platform::file_uri("/a b/c'd/e%f/g\"h/i]j/AZaz09-._~"),
            "file:///a%20b/c%27d/e%25f/g%22h/i%5Dj/AZaz09-._~");
  // Escaping works on UTF-8 bytes, so this one character gives three escapes.
  EXPECT_EQ(platform::file_uri("/图"), "file:///%E5%9B%BE");
}

// An opener that gives up at once is heard, with its reason; one that stays (the player it
// started) is a success.
TEST(Desktop, OpenersThatGiveUpSayWhy) {
  TempDir dir;
  testing::write_file(dir.file("clip.mp4"), "x");
  {
    FakeDesktop desktop;
    testing::ScopedEnv nothing("LUMERRA_FAKE_XDG_OPEN_EXIT", "3");
    const Status played = open_file(dir.file("clip.mp4"), desktop.tools);
    ASSERT_FALSE(played);
    EXPECT_EQ(played.error().text, "系统里没有能打开它的程序（" + desktop.tools.opener + " 退出码 3）");
    testing::ScopedEnv no_bus("LUMERRA_FAKE_GDBUS_EXIT", "1");
    // This overrides the exit code 3 set above. With the bus also failing, open_path ends at the
    // same opener, and code 4 selects the other message.
    testing::ScopedEnv broken("LUMERRA_FAKE_XDG_OPEN_EXIT", "4");
    const Status shown = open_path(dir.file("clip.mp4"), desktop.tools);
    ASSERT_FALSE(shown);
    EXPECT_EQ(shown.error().text, "打开它的程序出错（" + desktop.tools.opener + " 退出码 4）");
  }
  FakeDesktop desktop;
  // The opener outlives the short time in which open_file listens for a failure, so its later exit
  // code 1 is not reported. The word "left" at the end of the log shows that it went on running
  // after its first line.
  testing::ScopedEnv stays("LUMERRA_FAKE_XDG_OPEN_STAY", "3");
  testing::ScopedEnv fails_later("LUMERRA_FAKE_XDG_OPEN_EXIT", "1");
  EXPECT_TRUE(open_file(dir.file("clip.mp4"), desktop.tools));
  EXPECT_EQ(desktop.wait_for_log(2), "xdg-open " + dir.file("clip.mp4") + "\nleft\n");
}

TEST(Desktop, PickFolderWithoutADisplaySaysHowToGoOn) {
  // With both variables unset there is no X or Wayland display to open a window on; the answer
  // must be the same with and without an initial folder.
  testing::ScopedEnv no_x("DISPLAY", std::nullopt);
  testing::ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
  TempDir dir;
  for (const auto& initial : {std::optional<std::string>(dir.path()), std::optional<std::string>()}) {
    const auto picked = pick_folder("选择文件夹", initial);
    ASSERT_FALSE(picked);
    EXPECT_EQ(picked.error().text, "无法打开选择文件夹窗口，请直接粘贴路径");
  }
}

}  // namespace
}  // namespace lm
