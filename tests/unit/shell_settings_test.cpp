#include <gtest/gtest.h>

#include <filesystem>

#include "core/paths.h"
#include "core/settings.h"
#include "support/testing.h"

namespace lm {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::read_file;
using testing::write_file;

// A program folder two levels down, so both "data" folders beside the program have room.
struct Places {
  TempDir root;
  SettingsPlaces places{root.file("app/bin"), root.file("appdata/Lumerra")};
  Places() {
    fs::create_directories(places.exe_dir);
    fs::create_directories(places.data_dir);
  }
  std::string beside() const { return root.file("app/bin/data"); }
  std::string above() const { return root.file("app/data"); }
  std::string in_data() const { return places.data_dir + "/lumerra.json"; }
  // The folder becomes a link to /proc, where nobody, root included, can create a file; the
  // administrator's folder still counts as one no other user could change.
  static void block_probe(const std::string& folder) {
    fs::remove_all(folder);
    fs::create_directory_symlink("/proc", folder);
  }
};

TEST(Settings, PathFollowsTheFirstWritableExistingCandidate) {
  struct Case {
    const char* name;
    bool beside, beside_blocked, above, above_blocked;
    int expected;  // 0 beside, 1 above, 2 data folder
  };
  const Case cases[] = {
      {"no portable folders", false, false, false, false, 2},
      {"data beside the program", true, false, true, false, 0},
      {"data above the program", false, false, true, false, 1},
      {"beside unwritable", true, true, true, false, 1},
      {"both unwritable", true, true, true, true, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Places p;
    if (c.beside) fs::create_directories(p.beside());
    if (c.beside_blocked) Places::block_probe(p.beside());
    if (c.above) fs::create_directories(p.above());
    if (c.above_blocked) Places::block_probe(p.above());
    const std::string expected[] = {p.beside() + "/lumerra.json", p.above() + "/lumerra.json", p.in_data()};
    EXPECT_EQ(config_path(p.places), expected[c.expected]);
    const auto saved = save_config(Json{{"k", 1}}, p.places);
    ASSERT_TRUE(saved) << saved.error().text;
    EXPECT_EQ(*saved, expected[c.expected]);
    EXPECT_EQ(read_file(expected[c.expected]), "{\n  \"k\": 1\n}");
    // The probe never creates the portable folders and leaves no probe file behind.
    EXPECT_EQ(fs::exists(p.beside()), c.beside);
    EXPECT_EQ(fs::exists(p.above()), c.above);
    for (const auto& entry : fs::directory_iterator(fs::path(expected[c.expected]).parent_path()))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".w")) << entry.path();
  }
}

TEST(Settings, LoadTakesTheFirstCandidateThatReadsAsJson) {
  const std::string valid_beside = R"({"from":"beside"})";
  struct Case {
    const char* name;
    std::string beside;  // "" = no file
    std::string above;
    std::string in_data;
    const char* expected;  // compact JSON
  };
  const Case cases[] = {
      {"nothing anywhere", "", "", "", "{}"},
      {"first valid wins", valid_beside, R"({"from":"above"})", R"({"from":"data"})", R"({"from":"beside"})"},
      {"byte-order mark skips", "\xEF\xBB\xBF{\"from\":\"beside\"}", R"({"from":"above"})", "", R"({"from":"above"})"},
      {"not UTF-8 skips", "{\"from\":\"\xB1\xB1\"}", "", R"({"from":"data"})", R"({"from":"data"})"},
      {"not JSON skips", "{from:beside}", "", "[1,2]", "[1,2]"},
      {"any value counts", "\"just text\"", R"({"from":"above"})", "", R"("just text")"},
      {"order kept as stored", R"({"z":1,"a":2})", "", "", R"({"z":1,"a":2})"},
      {"all broken", "{", "\xEF\xBB\xBF{}", "nope", "{}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Places p;
    fs::create_directories(p.beside());
    fs::create_directories(p.above());
    if (!c.beside.empty()) write_file(p.beside() + "/lumerra.json", c.beside);
    if (!c.above.empty()) write_file(p.above() + "/lumerra.json", c.above);
    if (!c.in_data.empty()) write_file(p.in_data(), c.in_data);
    EXPECT_EQ(dump_compact(load_config(p.places)), c.expected);
  }
}

// A folder beside the program that the user may read but not write: the administrator's,
// tried by an ordinary user.
TEST(Settings, LoadStillPrefersAValidFileInAnUnwritableFirstCandidate) {
  if (!testing::other_user_available()) GTEST_SKIP() << "an unwritable folder needs another user than root";
  Places p;
  fs::create_directories(p.beside());
  write_file(p.beside() + "/lumerra.json", R"({"from":"beside"})");
  fs::permissions(p.root.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                     fs::perms::others_read | fs::perms::others_exec);
  testing::sh("chown -R 65534:65534 " + testing::shq(p.root.file("appdata")));
  const bool held = testing::as_other_user([&p] {
    const auto saved = save_config(Json{{"from", "new"}}, p.places);
    return saved && *saved == p.in_data() &&
           dump_compact(load_config(p.places)) == R"({"from":"beside"})";
  });
  EXPECT_TRUE(held);
  EXPECT_EQ(read_file(p.in_data()), "{\n  \"from\": \"new\"\n}");
}

// Another user owns the portable "data" folder and has put a link where the write probe
// used to be: the settings never go there and the link's target stays as it was.
TEST(Settings, PortableFolderOfAnotherUserIsNeitherProbedNorRead) {
  if (!testing::other_user_available()) GTEST_SKIP() << "acting as another user needs root and setpriv";
  Places p;
  fs::permissions(p.root.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  const std::string victim = p.root.file("victim.txt");
  write_file(victim, "precious");
  fs::create_directories(p.root.file("shared"));
  fs::permissions(p.root.file("shared"), fs::perms::all | fs::perms::sticky_bit);
  const std::string above = p.above();
  fs::remove_all(p.root.file("app"));
  fs::create_directory_symlink(p.root.file("shared/app"), p.root.file("app"));
  ASSERT_EQ(testing::other_user_sh("cd " + testing::shq(p.root.file("shared")) + " && mkdir -p app/bin/data app/data && " +
                                   "ln -s " + testing::shq(victim) + " app/data/.w && " +
                                   "ln -s " + testing::shq(victim) + " app/bin/data/.w && " +
                                   "printf '{\"from\":\"them\"}' > app/data/lumerra.json"),
            0);
  EXPECT_EQ(config_path(p.places), p.in_data());
  EXPECT_EQ(dump_compact(load_config(p.places)), "{}");
  const auto saved = save_config(Json{{"k", 1}}, p.places);
  ASSERT_TRUE(saved) << saved.error().text;
  EXPECT_EQ(*saved, p.in_data());
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_EQ(read_file(above + "/lumerra.json"), R"({"from":"them"})");
}

// The user's own portable folder holding a link named like the old probe: the probe never
// writes through an existing name.
TEST(Settings, WriteProbeNeverFollowsALink) {
  Places p;
  const std::string victim = p.root.file("victim.txt");
  write_file(victim, "precious");
  fs::create_directories(p.beside());
  fs::create_symlink(victim, p.beside() + "/.w");
  EXPECT_EQ(config_path(p.places), p.beside() + "/lumerra.json");
  EXPECT_EQ(read_file(victim), "precious");
  EXPECT_TRUE(fs::is_symlink(p.beside() + "/.w"));
}

TEST(Settings, SavedFileHasSortedKeysTwoSpacesAndNoTrailingNewline) {
  Places p;
  const Json cfg = Json::parse(R"({"b":1,"a":{"z":[1,{"y":true,"x":null}],"Z":"大"},"_radios":"on"})");
  ASSERT_TRUE(save_config(cfg, p.places));
  EXPECT_EQ(read_file(p.in_data()),
            "{\n  \"_radios\": \"on\",\n  \"a\": {\n    \"Z\": \"大\",\n    \"z\": [\n      1,\n      {\n"
            "        \"x\": null,\n        \"y\": true\n      }\n    ]\n  },\n  \"b\": 1\n}");
  // Values that are not objects are stored as they are.
  for (const char* value : {R"("text")", "5", "null", "[]"}) {
    SCOPED_TRACE(value);
    const auto saved = save_config(Json::parse(value), p.places);
    ASSERT_TRUE(saved);
    EXPECT_EQ(*saved, p.in_data());
    EXPECT_EQ(read_file(p.in_data()), value);
  }
}

TEST(Settings, FailedSaveNamesThePathAndLeavesNothingBehind) {
  Places p;
  // A folder where the file belongs: the probe passes, the final rename cannot.
  fs::create_directories(p.in_data() + "/keep");
  const auto saved = save_config(Json{{"a", 1}}, p.places);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().text, "写入配置失败 " + p.in_data() + ": Is a directory");
  EXPECT_TRUE(fs::is_directory(p.in_data() + "/keep"));
  for (const auto& entry : fs::directory_iterator(p.places.data_dir))
    EXPECT_EQ(entry.path().filename(), "lumerra.json") << "left behind: " << entry.path();
}

// The cache commands read the real data folder, pointed at a fresh folder through APPDATA.
TEST(Settings, CacheInfoAndClearCountOnlyPlainFiles) {
  TempDir appdata;
  testing::ScopedEnv env("APPDATA", appdata.path());
  const std::string dir = cache_dir();
  const OJson empty = cache_info();
  EXPECT_EQ(dump_compact(empty), dump_compact(OJson{{"dir", dir}, {"files", 0}, {"bytes", 0}}));
  write_file(dir + "/a.mp4", std::string(1500, 'a'));
  write_file(dir + "/b.mp4", std::string(20, 'b'));
  fs::create_directories(dir + "/sub");
  write_file(dir + "/sub/inner.mp4", "inner");
  const OJson info = cache_info();
  EXPECT_EQ(dump_compact(info), dump_compact(OJson{{"dir", dir}, {"files", 2}, {"bytes", 1520}}));
  const auto cleared = clear_cache();
  ASSERT_TRUE(cleared);
  EXPECT_EQ(*cleared, 2u);
  EXPECT_TRUE(fs::exists(dir + "/sub/inner.mp4"));
  EXPECT_FALSE(fs::exists(dir + "/a.mp4"));
  EXPECT_EQ(cache_info()["files"], 0);
}

TEST(Settings, UnreadableCacheFolderGivesZerosAndAClearError) {
  TempDir appdata;
  testing::ScopedEnv env("APPDATA", appdata.path());
  const std::string dir = cache_dir();
  fs::remove_all(dir);
  write_file(dir, "a file where the cache folder belongs");
  const OJson info = cache_info();
  EXPECT_EQ(info["files"], 0);
  EXPECT_EQ(info["bytes"], 0);
  const auto cleared = clear_cache();
  ASSERT_FALSE(cleared);
  EXPECT_EQ(cleared.error().text, "读取缓存目录失败: Not a directory");
}

// Another user prepares the data folder in a shared place, its "cache" a link to the user's
// pictures; or the user's own data folder holds such a link. "Clear cache" never empties
// the pictures, and nothing of a job goes there.
TEST(Settings, CacheFolderAnotherUserPreparedIsNeverEmptied) {
  if (!testing::other_user_available()) GTEST_SKIP() << "acting as another user needs root and setpriv";
  TempDir base;
  fs::permissions(base.path(), fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::create_directories(base.file("pictures"));
  write_file(base.file("pictures/a.jpg"), "picture");
  fs::create_directories(base.file("shared"));
  fs::permissions(base.file("shared"), fs::perms::all | fs::perms::sticky_bit);
  ASSERT_EQ(testing::other_user_sh("mkdir -m 777 " + testing::shq(base.file("shared/Lumerra")) + " && ln -s " +
                                   testing::shq(base.file("pictures")) + " " +
                                   testing::shq(base.file("shared/Lumerra/cache"))),
            0);
  testing::ScopedEnv home("HOME", base.file("home")), xdg("XDG_DATA_HOME", std::nullopt);
  {
    testing::ScopedEnv appdata("APPDATA", base.file("shared"));
    EXPECT_EQ(data_dir(), base.file("home/.local/share/Lumerra"));
    EXPECT_EQ(cache_dir(), base.file("home/.local/share/Lumerra/cache"));
    write_file(cache_dir() + "/old.mp4", "clip");
    const auto cleared = clear_cache();
    ASSERT_TRUE(cleared) << cleared.error().text;
    EXPECT_EQ(*cleared, 1u);
  }
  {
    // The user's own data folder, with the same kind of link (and one for "temp").
    testing::ScopedEnv appdata("APPDATA", base.file("own"));
    fs::create_directories(base.file("own/Lumerra"));
    fs::create_directory_symlink(base.file("pictures"), base.file("own/Lumerra/cache"));
    fs::create_directory_symlink(base.file("pictures"), base.file("own/Lumerra/temp"));
    EXPECT_EQ(data_dir(), base.file("own/Lumerra"));
    const std::string refusal = "文件夹不安全（是链接、属于其他用户或其他用户可写）：" + base.file("own/Lumerra/cache");
    EXPECT_EQ(private_cache_dir().error().text, refusal);
    const auto cleared = clear_cache();
    ASSERT_FALSE(cleared);
    EXPECT_EQ(cleared.error().text, "读取缓存目录失败: " + refusal);
    EXPECT_EQ(dump_compact(cache_info()),
              dump_compact(OJson{{"dir", base.file("own/Lumerra/cache")}, {"files", 0}, {"bytes", 0}}));
    EXPECT_FALSE(fs::is_directory(cache_dir()));
    const auto temp = make_job_temp_dir("single");
    ASSERT_FALSE(temp);
    EXPECT_EQ(temp.error().text, "文件夹不安全（是链接、属于其他用户或其他用户可写）：" + base.file("own/Lumerra/temp"));
  }
  EXPECT_EQ(read_file(base.file("pictures/a.jpg")), "picture");
  EXPECT_EQ(std::distance(fs::directory_iterator(base.file("pictures")), fs::directory_iterator()), 1);
}

}  // namespace
}  // namespace lm
