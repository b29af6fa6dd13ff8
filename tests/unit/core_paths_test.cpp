/*
 * Runs the path helpers against literal tables and against real folders in a temporary directory.
 * The first tests treat paths purely as text: cleaning, splitting and joining. The later ones
 * cover where the program keeps its data, cache and temporary folders, a choice that rests on
 * environment variables, so each of them sets those variables through ScopedEnv before its first
 * call and builds the expected paths from its own TempDir. The job folder tests go on from there:
 * folders are made below temp_root(), and removal is judged by what is left on disk.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>

#include "core/paths.h"
#include "support/testing.h"

namespace lm {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// The mask keeps set-uid, set-gid and sticky along with the permission bits, so a comparison with
// 0700 also fails if one of those is set. A path that stat cannot read gives -1, which equals no
// mode.
int mode_of(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

// Follows links, and gives false for a missing path instead of throwing.
bool is_dir(const std::string& path) { return std::filesystem::is_directory(path); }

// The steps run from the outside in: surrounding blanks, then quotes, then the long-path prefix.
// That is why a quoted \\?\/mnt/x still ends as /mnt/x, and why blanks uncovered by removing the
// quotes are not trimmed again. The prefix goes only where an absolute path with a slash follows
// it; \\?\relative\x stays whole. The wide blank U+3000 and the no-break space count as blanks.
TEST(CorePaths, NormalizeTrimsQuotesAndTheLongPathPrefix) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {R"(  "/home/me/My Pictures"  )", "/home/me/My Pictures"},
      {R"(""")", ""},
      {R"(" /a b ")", " /a b "},  // blanks inside the quotes belong to the path
      {"\u3000/图片/春天\u00A0\t", "/图片/春天"},
      {R"(\\?\/mnt/x)", "/mnt/x"},
      {R"("\\?\/mnt/x")", "/mnt/x"},
      {R"(C:\photos\a)", R"(C:\photos\a)"},  // a backslash is a file-name character here
      {"/a/b/", "/a/b/"},
      {"", ""},
      {"\"it's\"", "it's"},
      // Without its head a share would read as the relative path "UNC\server\...".
      {R"(\\?\UNC\server\share\x)", R"(\\?\UNC\server\share\x)"},
      {R"(\\?\unc\server)", R"(\\?\unc\server)"},
      {R"(\\?\relative\x)", R"(\\?\relative\x)"},
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_path(c.in), c.out) << c.in;
}

// Only the last dot splits a name, so b.tar.gz has the stem b.tar and the extension gz, and a
// leading dot starts no extension. Stem and extension cannot always rebuild the name: "a." and "a"
// would both give the stem a and an empty extension. A trailing slash is ignored, so /x/y/ is the
// entry y in /x. The case of an extension is kept.
TEST(CorePaths, PathPiecesAsText) {
  struct Case {
    std::string path, name, stem, ext, parent;
  } cases[] = {
      {"/a/b.jpg", "b.jpg", "b", "jpg", "/a"},
      {"/a/b.tar.gz", "b.tar.gz", "b.tar", "gz", "/a"},
      {"/a/.hidden", ".hidden", ".hidden", "", "/a"},
      {"/a/.hidden.png", ".hidden.png", ".hidden", "png", "/a"},
      {"b", "b", "b", "", ""},
      {"x.Mp3", "x.Mp3", "x", "Mp3", ""},
      {"/x/y/", "y", "y", "", "/x"},
      {"/top", "top", "top", "", "/"},
      {"/", "", "", "", ""},
      {"dir.d/file", "file", "file", "", "dir.d"},
      {"a.", "a.", "a", "", ""},
      {"/a//b.png", "b.png", "b", "png", "/a"},
  };
  // The parent of /top is / while the parent of / is empty, so climbing from an absolute path
  // comes to an end. A doubled slash before the name is dropped from the parent too.
  for (const auto& c : cases) {
    EXPECT_EQ(file_name(c.path), c.name) << c.path;
    EXPECT_EQ(file_stem(c.path), c.stem) << c.path;
    EXPECT_EQ(file_extension(c.path), c.ext) << c.path;
    EXPECT_EQ(parent_folder(c.path), c.parent) << c.path;
  }
}

// A name with a leading slash is still placed below the folder: /a and /b give /a/b, where the /
// operator of std::filesystem::path would give /b. An empty folder adds no slash, as that would
// turn a relative name into an absolute one.
TEST(CorePaths, JoinNeverDoublesTheSeparator) {
  struct Case {
    std::string folder, name, out;
  } cases[] = {
      {"/a", "b", "/a/b"}, {"/a/", "b", "/a/b"}, {"/", "b", "/b"},
      {"", "b", "b"},      {"/a", "/b", "/a/b"}, {"/a/", "子/c", "/a/子/c"},
  };
  for (const auto& c : cases) EXPECT_EQ(join_path(c.folder, c.name), c.out);
}

// The candidates are tried in turn: APPDATA, XDG_DATA_HOME, .local/share below HOME, then
// XDG_RUNTIME_DIR. One is passed over when it is unset, blank, relative, not valid text or cannot
// be created.
TEST(CorePaths, DataDirFollowsAppdataThenTheXdgRules) {
  TempDir t;
  // A plain file where a folder is needed: nothing can be created below it, whatever rights the
  // test runs with.
  testing::write_file(t.file("file"), "x");
  const std::string xdg = t.file("xdg");
  struct Case {
    std::string label;
    std::optional<std::string> appdata, xdg_data, home, runtime;
    std::string expected;
  } cases[] = {
      {"appdata", t.file("app"), xdg, t.file("home"), std::nullopt, t.file("app/Lumerra")},
      {"appdata trimmed", "  " + t.file("app2") + "\u3000", xdg, t.file("home"), std::nullopt,
       t.file("app2/Lumerra")},
      {"appdata blank", "   ", xdg, t.file("home"), std::nullopt, xdg + "/Lumerra"},
      {"appdata empty", "", xdg, t.file("home"), std::nullopt, xdg + "/Lumerra"},
      {"appdata relative", "rel/app", xdg, t.file("home"), std::nullopt, xdg + "/Lumerra"},
      {"appdata not text", t.file("\xFF"), xdg, t.file("home"), std::nullopt, xdg + "/Lumerra"},
      {"appdata below a file", t.file("file"), xdg, t.file("home"), std::nullopt, xdg + "/Lumerra"},
      {"xdg relative", std::nullopt, "rel", t.file("home"), std::nullopt,
       t.file("home/.local/share/Lumerra")},
      {"xdg unset", std::nullopt, std::nullopt, t.file("home2"), std::nullopt,
       t.file("home2/.local/share/Lumerra")},
      {"nothing creatable", std::nullopt, std::nullopt, t.file("file"), t.file("run"),
       t.file("run/Lumerra")},
  };
  for (const auto& c : cases) {
    // Each row sets all four variables, so its result does not depend on the row before or on the
    // machine's own environment.
    ScopedEnv a("APPDATA", c.appdata), x("XDG_DATA_HOME", c.xdg_data), h("HOME", c.home),
        r("XDG_RUNTIME_DIR", c.runtime);
    EXPECT_EQ(data_dir(), c.expected) << c.label;
    // The folder exists with owner-only access once data_dir() returns. The row that falls back to
    // the runtime folder is checked for its path alone.
    if (!c.runtime) {
      EXPECT_TRUE(is_dir(c.expected)) << c.label;
      EXPECT_EQ(mode_of(c.expected), 0700) << c.label;
    }
  }
  EXPECT_FALSE(testing::exists("rel"));  // relative values never create folders here
}

TEST(CorePaths, TempRootIsNotCreatedButCacheDirIs) {
  TempDir t;
  // With no LOCALAPPDATA, the cache and temporary folders share the data folder below APPDATA.
  ScopedEnv a("APPDATA", t.path()), l("LOCALAPPDATA", std::nullopt);
  EXPECT_EQ(local_dir(), t.file("Lumerra"));  // the data folder never roams here
  // temp_root() just composes the path, so code that writes there must create the folder first;
  // cache_dir() hands back a folder that is ready for use.
  EXPECT_EQ(temp_root(), t.file("Lumerra/temp"));
  EXPECT_FALSE(testing::exists(t.file("Lumerra/temp")));
  EXPECT_EQ(cache_dir(), t.file("Lumerra/cache"));
  EXPECT_TRUE(is_dir(t.file("Lumerra/cache")));
}

// The folder that must not roam (cache, temporary folders, tools) follows LOCALAPPDATA by the
// rules of APPDATA; the settings stay where APPDATA says.
TEST(CorePaths, MachineFoldersFollowLocalAppdata) {
  TempDir t;
  ScopedEnv a("APPDATA", t.file("roaming"));
  // Blank, relative and unset are treated alike: each falls back to the folder below APPDATA.
  for (const std::optional<std::string>& unusable : {std::optional<std::string>("  "), std::optional<std::string>("rel"),
                                                      std::optional<std::string>(std::nullopt)}) {
    ScopedEnv l("LOCALAPPDATA", unusable);
    EXPECT_EQ(local_dir(), t.file("roaming/Lumerra")) << unusable.value_or("unset");
  }
  // The blanks around the value are trimmed. From here the two roots differ, and data_dir() must
  // not move with LOCALAPPDATA.
  ScopedEnv l("LOCALAPPDATA", " " + t.file("local") + " ");
  EXPECT_EQ(data_dir(), t.file("roaming/Lumerra"));
  EXPECT_EQ(local_dir(), t.file("local/Lumerra"));
  EXPECT_EQ(mode_of(t.file("local/Lumerra")), 0700);
  EXPECT_EQ(temp_root(), t.file("local/Lumerra/temp"));
  EXPECT_EQ(cache_dir(), t.file("local/Lumerra/cache"));
}

TEST(CorePaths, RandomTokenUsesTheAlphabetAndNeverRepeatsItsStart) {
  // Length zero is allowed and gives an empty token, which passes the alphabet check as well
  // because there is no character to find.
  for (std::size_t n : {0u, 1u, 8u, 64u}) {
    const std::string token = random_token(n);
    EXPECT_EQ(token.size(), n);
    EXPECT_EQ(token.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789"), std::string::npos)
        << token;
  }
  // Calls within one clock tick still differ: the counter changes the state.
  std::set<std::string> seen;
  // Eight characters from an alphabet of 36 allow about 2.8 trillion tokens. A thousand evenly
  // spread draws form about 500,000 pairs, so a chance repeat has odds of roughly one in five
  // million.
  for (int i = 0; i < 1000; ++i) seen.insert(random_token(8));
  EXPECT_EQ(seen.size(), 1000u);
  EXPECT_NE(random_token(8), random_token(8));
}

TEST(CorePaths, JobTempDirsAreFreshFoldersInsideTempRoot) {
  TempDir t;
  ScopedEnv a("APPDATA", t.path());
  // Both calls use the same prefix, so only the random part can keep the folders apart. The name
  // is the prefix, an underscore and eight characters: 7 + 8 = 15 for "single".
  auto first = make_job_temp_dir("single");
  auto second = make_job_temp_dir("single");
  // The test has to stop on a failure, since the lines below read the value that a failed result
  // does not hold.
  ASSERT_TRUE(first) << first.error().text;
  ASSERT_TRUE(second) << second.error().text;
  EXPECT_NE(*first, *second);
  EXPECT_EQ(parent_folder(*first), temp_root());
  EXPECT_TRUE(file_name(*first).starts_with("single_"));
  EXPECT_EQ(file_name(*first).size(), std::string("single_").size() + 8);
  EXPECT_TRUE(is_dir(*first));
  EXPECT_TRUE(std::filesystem::is_empty(*first));
}

TEST(CorePaths, JobTempDirFailureIsTheSystemText) {
  TempDir t;
  ScopedEnv a("APPDATA", t.path());
  std::filesystem::create_directories(t.file("Lumerra"));
  // The plain file takes the place of the temp root, so no job folder can be created below it.
  testing::write_file(t.file("Lumerra/temp"), "not a folder");
  auto made = make_job_temp_dir("multi");
  ASSERT_FALSE(made);
  EXPECT_EQ(made.error().text, "Not a directory");
}

TEST(CorePaths, RemoveJobTempDirDeletesOnlyInsideTempRoot) {
  TempDir t;
  ScopedEnv a("APPDATA", t.file("app"));
  const std::string root = temp_root();
  const std::string data = t.file("app/Lumerra");
  // Every folder gets a keep.txt, and its survival shows that a path was refused.
  auto folder = [](const std::string& path) {
    std::filesystem::create_directories(path);
    testing::write_file(path + "/keep.txt", "x");
    return path;
  };
  folder(t.file("outside"));
  folder(data + "/temp2/x");
  folder(data + "/x");
  folder(root + "/single_keep");
  // The link needs its parent to exist; creating single_keep just above has made the root, which
  // temp_root() does not do.
  std::filesystem::create_directory_symlink(t.file("outside"), root + "/link");

  const std::string refused[] = {
      data + "/temp2/x",          // shares a text prefix, not the components
      root + "/../x",             // leaves the root by "..", lexically
      root,                       // the root itself
      root + "/",                 //
      t.file("outside"),          //
      root + "/link/keep.txt",    // through a link to outside
      "",                         //
  };
  // All refused paths are tried before the first check. The file in single_keep also shows that
  // neither spelling of the root emptied it.
  for (const auto& path : refused) remove_job_temp_dir(path);
  for (const auto& kept : {data + "/temp2/x/keep.txt", data + "/x/keep.txt",
                           t.file("outside/keep.txt"), root + "/single_keep/keep.txt"})
    EXPECT_TRUE(testing::exists(kept)) << kept;

  // The link itself lies inside: removing it leaves its target alone.
  remove_job_temp_dir(root + "/link");
  EXPECT_FALSE(std::filesystem::is_symlink(root + "/link"));
  EXPECT_TRUE(testing::exists(t.file("outside/keep.txt")));

  // The same folder spelled in two ways, the second as root//./single_xxxxxxxx/. Both must count
  // as inside the root despite the extra separators, the dot and the trailing slash, and the
  // folder must go although it holds a file.
  for (const std::string& spelled : {std::string("/"), std::string("//./")}) {
    auto made = make_job_temp_dir("single");
    ASSERT_TRUE(made) << made.error().text;
    testing::write_file(*made + "/clip.mp4", "x");
    const std::string path = root + spelled + file_name(*made) + "/";
    remove_job_temp_dir(path);
    EXPECT_FALSE(testing::exists(*made)) << path;
  }
}

}  // namespace
}  // namespace lm
