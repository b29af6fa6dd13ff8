/*
 * Runs the POSIX platform layer and the folder logic above it against real files, links, modes and
 * environment variables. Tests that store or move something work inside their own TempDir and
 * point XDG_CONFIG_HOME, HOME, APPDATA or LOCALAPPDATA into it through ScopedEnv, so the stored
 * tool folder and the data folders stay out of the user's home. Those variables belong to the
 * whole process, so such tests cannot share it on parallel threads. Failures are compared by the
 * exact system error text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/paths.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/posix/private_dir.h"
#include "support/testing.h"

namespace lm {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
namespace fs = std::filesystem;

TEST(CorePlatform, DecodesGb18030Strictly) {
  // A text of nullopt means that the whole input is refused: D6 D0 FF begins with a valid 中, yet
  // no partial text comes back. Empty input is a success with an empty string, not a failure.
  struct Case {
    std::string bytes;
    std::optional<std::string> text;
  } cases[] = {
      {"\xD6\xD0\xCE\xC4", "中文"},                       // GBK
      {"\xCE\xDE\xB7\xA8\xB4\xF2\xBF\xAA", "无法打开"},   // GBK
      {"abc 123", "abc 123"},
      {"", ""},
      {"\x81\x30\x81\x30", "\u0080"},  // four-byte form beyond GBK
      {"\xD6", std::nullopt},          // cut in the middle of a character
      {"\xD6\xD0\xFF", std::nullopt},
      {"\x80", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::decode_local_codepage(c.bytes), c.text) << c.bytes;

  // Longer than one conversion buffer.
  std::string gbk, utf8;
  // Each round adds 4 bytes of GBK and 6 bytes of UTF-8, so 20000 bytes in must become 30000 bytes
  // out; a result sized by its input would be cut short.
  for (int i = 0; i < 5000; ++i) {
    gbk += "\xD6\xD0\xCE\xC4";
    utf8 += "中文";
  }
  EXPECT_EQ(platform::decode_local_codepage(gbk), utf8);
}

TEST(CorePlatform, HardLinkSharesTheFileOrSaysWhyNot) {
  TempDir t;
  testing::write_file(t.file("clip.mp4"), "video");
  ASSERT_TRUE(platform::hard_link(t.file("clip.mp4"), t.file("out 成品.mp4")));
  struct stat a {}, b {};
  ASSERT_EQ(stat(t.file("clip.mp4").c_str(), &a), 0);
  ASSERT_EQ(stat(t.file("out 成品.mp4").c_str(), &b), 0);
  // The same inode under both names proves a link; a copy would have equal content but an inode of
  // its own. The link count of 2 is these two names.
  EXPECT_EQ(a.st_ino, b.st_ino);
  EXPECT_EQ(a.st_nlink, 2u);

  // The target already is the same file, and still the call fails instead of replacing it or
  // counting as done.
  auto exists = platform::hard_link(t.file("clip.mp4"), t.file("out 成品.mp4"));
  ASSERT_FALSE(exists);
  EXPECT_EQ(exists.error().text, "File exists");
  auto missing = platform::hard_link(t.file("none.mp4"), t.file("x.mp4"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text, "No such file or directory");
}

TEST(CorePlatform, RegistryStoreRoundTrip) {
  TempDir t;
  ScopedEnv config("XDG_CONFIG_HOME", t.file("config"));
  const std::string store = t.file("config/norvanesoft/registry.json");
  // No config folder exists yet: reading answers "no value" and needs nothing to be created first.
  EXPECT_FALSE(platform::read_tool_folder_value());

  // The quotes must be escaped in the stored JSON, while the Chinese characters stay as plain
  // UTF-8, as the expected file text below shows.
  const std::string folder = "/opt/my tools/\"工具\"";
  ASSERT_TRUE(platform::write_tool_folder_value(folder));
  EXPECT_EQ(platform::read_tool_folder_value(), folder);
  EXPECT_EQ(testing::read_file(store), "{\n  \"ffmpeg\": \"/opt/my tools/\\\"工具\\\"\"\n}");
  // Only the store itself is left behind: the temporary file was renamed over it.
  EXPECT_EQ(std::distance(fs::directory_iterator(t.file("config/norvanesoft")),
                          fs::directory_iterator()),
            1);

  // Other members survive a rewrite.
  testing::write_file(store, R"({"ffmpeg":"/old","other":1})");
  ASSERT_TRUE(platform::write_tool_folder_value("/new"));
  // The compact input comes back indented, so the text is compared whole: the new value is in,
  // "other" is kept, and no line break ends the file.
  EXPECT_EQ(testing::read_file(store), "{\n  \"ffmpeg\": \"/new\",\n  \"other\": 1\n}");
}

// What an earlier version kept in the roaming data folder moves to the local one at the next
// start: the tools (and the stored folder that names them), while the cache and the temporary
// folders of dead runs go. A live run's folder stays, and so do the settings.
TEST(CorePlatform, AnEarlierVersionsRoamingFoldersAreSettledOnce) {
  TempDir t;
  // Roaming and local get separate roots, so a folder found under one cannot be mistaken for the
  // other.
  ScopedEnv roaming("APPDATA", t.file("roaming")), local("LOCALAPPDATA", t.file("local")),
      config("XDG_CONFIG_HOME", t.file("config"));
  const std::string old = t.file("roaming/Lumerra");
  fs::create_directories(old + "/bin/ffmpeg-6");
  testing::write_file(old + "/bin/ffmpeg-6/ffmpeg", "tool");
  testing::write_file(old + "/cache/c_0123456789abcdef.mp4", "clip");
  testing::write_file(old + "/temp/single_dead0000/x.mp4", "left by a killed run");
  testing::write_file(old + "/temp/single_dead0000/" + kAliveFile, "");  // nobody holds its lock
  fs::create_directories(old + "/temp/single_live0000");
  // The lock must stay held through both settling calls. Without it this folder would look just
  // like single_dead0000, whose alive file exists but is locked by nobody.
  auto live = platform::FileLock::acquire(old + "/temp/single_live0000/" + kAliveFile);
  ASSERT_TRUE(live) << live.error().text;
  testing::write_file(old + "/settings.json", "{}");
  // The stored value points into the folder about to move, so it has to be rewritten along with
  // the move or it would name a path that is gone.
  ASSERT_TRUE(platform::write_tool_folder_value(old + "/bin/ffmpeg-6"));

  settle_local_folders();
  EXPECT_EQ(testing::read_file(t.file("local/Lumerra/bin/ffmpeg-6/ffmpeg")), "tool");
  EXPECT_EQ(platform::read_tool_folder_value(), t.file("local/Lumerra/bin/ffmpeg-6"));
  EXPECT_FALSE(testing::exists(old + "/bin"));
  EXPECT_FALSE(testing::exists(old + "/cache"));
  EXPECT_FALSE(testing::exists(old + "/temp/single_dead0000"));
  EXPECT_TRUE(testing::exists(old + "/temp/single_live0000/" + kAliveFile));
  EXPECT_EQ(testing::read_file(old + "/settings.json"), "{}");

  // Once settled there is nothing to do; a stored folder elsewhere is never touched.
  ASSERT_TRUE(platform::write_tool_folder_value("/opt/ffmpeg"));
  settle_local_folders();
  EXPECT_EQ(platform::read_tool_folder_value(), "/opt/ffmpeg");
  EXPECT_EQ(testing::read_file(t.file("local/Lumerra/bin/ffmpeg-6/ffmpeg")), "tool");
}

TEST(CorePlatform, RegistryStoreIgnoresUnusableContent) {
  TempDir t;
  ScopedEnv config("XDG_CONFIG_HOME", t.path());
  const std::string store = t.file("norvanesoft/registry.json");
  fs::create_directories(t.file("norvanesoft"));
  struct Case {
    std::string content;
    // Nullopt covers an empty string, a number, a missing key, a top-level array and JSON cut off
    // before its closing brace alike. The last two cases mark the length limit: 32767 bytes are
    // accepted, 32768 are not.
    std::optional<std::string> value;
  } cases[] = {
      {R"({"ffmpeg":"/x"})", "/x"},
      {R"({"ffmpeg":" \"/x\" "})", " \"/x\" "},  // cleaning is the reader's
      {R"({"ffmpeg":""})", std::nullopt},
      {R"({"ffmpeg":1})", std::nullopt},
      {R"({"other":"/x"})", std::nullopt},
      {R"(["/x"])", std::nullopt},
      {"{\"ffmpeg\":\"/x\"", std::nullopt},
      {R"({"ffmpeg":")" + std::string(32767, 'a') + "\"}", std::string(32767, 'a')},
      {R"({"ffmpeg":")" + std::string(32768, 'a') + "\"}", std::nullopt},
  };
  for (const auto& c : cases) {
    testing::write_file(store, c.content);
    EXPECT_EQ(platform::read_tool_folder_value(), c.value) << c.content.substr(0, 40);
  }
}

TEST(CorePlatform, RegistryStoreLocation) {
  TempDir t;
  {
    // A relative XDG_CONFIG_HOME is ignored in favour of ~/.config.
    ScopedEnv config("XDG_CONFIG_HOME", "relative"), home("HOME", t.path());
    ASSERT_TRUE(platform::write_tool_folder_value("/h"));
    EXPECT_TRUE(testing::exists(t.file(".config/norvanesoft/registry.json")));
    EXPECT_EQ(platform::read_tool_folder_value(), "/h");
  }
  {
    // A regular file stands where the config folder should be, so nothing can be created below it.
    // Unlike a folder without write permission, this also stops root, and the writer must pass the
    // error on.
    testing::write_file(t.file("file"), "x");
    ScopedEnv config("XDG_CONFIG_HOME", t.file("file"));
    auto written = platform::write_tool_folder_value("/x");
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().text, "Not a directory");
  }
}

TEST(CorePlatform, PrivateFolderInASharedPlaceMustBeOurs) {
  TempDir t;
  const std::string fresh = t.file("Lumerra-fresh");
  EXPECT_EQ(platform::owned_private_dir(fresh), fresh);
  struct stat st {};
  // With lstat a symbolic link would be reported as a link; stat would follow it and describe its
  // target.
  ASSERT_EQ(lstat(fresh.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  EXPECT_EQ(platform::owned_private_dir(fresh), fresh);  // again, existing

  fs::create_directory(t.file("Lumerra-open"));
  // The mode is set in a separate step because the umask applies when a folder is created: with a
  // umask of 022 a new folder would get 0755 at most, not 0777.
  chmod(t.file("Lumerra-open").c_str(), 0777);
  // The link leads to the folder accepted above, so only its being a link can be the reason for
  // refusal.
  fs::create_directory_symlink(fresh, t.file("Lumerra-link"));
  testing::write_file(t.file("Lumerra-file"), "x");
  std::vector<std::string> refused = {t.file("Lumerra-open"), t.file("Lumerra-link"),
                                      t.file("Lumerra-file")};
  // Giving a folder to another user takes root, so the foreign-owner case is added only then. Its
  // mode is 0700, which leaves the owner as the only thing wrong with it.
  if (geteuid() == 0) {
    fs::create_directory(t.file("Lumerra-theirs"));
    chmod(t.file("Lumerra-theirs").c_str(), 0700);
    ASSERT_EQ(chown(t.file("Lumerra-theirs").c_str(), 65534, 65534), 0);
    refused.push_back(t.file("Lumerra-theirs"));
  }
  for (const auto& dir : refused) {
    // Refusal is not reported as an error: the function still answers a path, but a different one,
    // below which no folder can be made.
    const std::string answer = platform::owned_private_dir(dir);
    EXPECT_NE(answer, dir);
    // Nothing can be created where the answer points.
    EXPECT_FALSE(platform::make_private_dirs(answer + "/temp")) << dir;
  }
}

TEST(CorePlatform, MakePrivateDirsCreatesEveryMissingLevel) {
  TempDir t;
  const std::string deep = t.file("a/b/c");
  // The trailing slash must neither fail nor count as one more level.
  ASSERT_TRUE(platform::make_private_dirs(deep + "/"));
  // The mode is checked on each created level, since private inner folders below an open outer one
  // would not be enough.
  for (const auto& dir : {t.file("a"), t.file("a/b"), deep}) {
    struct stat st {};
    ASSERT_EQ(stat(dir.c_str(), &st), 0) << dir;
    EXPECT_EQ(st.st_mode & 07777, 0700u) << dir;
  }
  EXPECT_TRUE(platform::make_private_dirs(deep));  // already there
  testing::write_file(t.file("f"), "x");
  auto below_file = platform::make_private_dirs(t.file("f/g"));
  ASSERT_FALSE(below_file);
  EXPECT_EQ(below_file.error().text, "Not a directory");
}

TEST(CorePlatform, ProcessFacts) {
  const unsigned cpus = platform::cpu_count();
  EXPECT_GE(cpus, 1u);
  // The upper bound is the configured count, because a process may be allowed fewer processors
  // than the machine has.
  EXPECT_LE(cpus, static_cast<unsigned>(sysconf(_SC_NPROCESSORS_CONF)));

  const auto exe = platform::executable_path();
  ASSERT_TRUE(exe);
  // This ties the test to the name of the program it is built into.
  EXPECT_EQ(file_name(*exe), "integration_tests");
  EXPECT_EQ(exe_dir(), parent_folder(*exe));
  EXPECT_TRUE(fs::is_directory(exe_dir()));

  EXPECT_EQ(platform::executable_suffix(), "");
  EXPECT_EQ(platform::path_list_separator(), ':');
  EXPECT_TRUE(platform::same_path_text("/a/B", "/a/B"));
  EXPECT_FALSE(platform::same_path_text("/a/B", "/a/b"));

  // The byte FF never occurs in valid UTF-8, so getting it back shows that values are passed on
  // unconverted.
  ScopedEnv set("LUMERRA_CORE_TEST", "\xFF raw"), unset("LUMERRA_CORE_UNSET", std::nullopt);
  EXPECT_EQ(platform::env("LUMERRA_CORE_TEST"), "\xFF raw");
  EXPECT_FALSE(platform::env("LUMERRA_CORE_UNSET"));
}

TEST(CorePlatform, DisplayNeedsANonEmptyVariable) {
  struct Case {
    std::optional<std::string> x11, wayland;
    bool available;
  } cases[] = {
      {std::nullopt, std::nullopt, false}, {"", "", false},          {":99", std::nullopt, true},
      {std::nullopt, "wayland-0", true},   {"", "wayland-0", true},
  };
  for (const auto& c : cases) {
    // Both variables are set or cleared for each case; otherwise a display of the machine running
    // the tests would decide the result. Set but empty counts as absent.
    ScopedEnv d("DISPLAY", c.x11), w("WAYLAND_DISPLAY", c.wayland);
    EXPECT_EQ(platform::display_available(), c.available);
  }
}

}  // namespace
}  // namespace lm
