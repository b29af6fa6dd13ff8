// The ffmpeg component installation end to end: provisioning file, a local server, a real
// archive with real (tiny) programs, a temporary data folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "net/component.h"
#include "net/component_with.h"
#include "platform/platform.h"
#include "support/net_support.h"
#include "support/testing.h"

namespace lm {
namespace {

using testing::ArchiveItem;
using testing::RecordingSink;

// Runs the component installation against a local server and checks the answer, the installed
// files, the tool paths in Backend, the stored tool folder and the event texts. A test describes
// an archive, offer builds and serves it and writes the provisioning file, and install_ffmpeg_with
// then reads that file through LUMERRA_PROVISION. The fixture points the data and configuration
// folders into one TempDir, so an installation stays inside it. Failing runs must also leave the
// temp folder empty and the tool paths unchanged.
constexpr const char* kEvent = "lm://ffmpeg";

class NetComponent : public ::testing::Test {
 protected:
  // The tool variables get no value, so ffmpeg paths set in the surrounding environment cannot
  // influence a test. The provisioning file does not exist yet; LUMERRA_PROVISION only names the
  // place where provide will write it.
  NetComponent()
      : appdata_("APPDATA", home_.file("appdata")),
        config_("XDG_CONFIG_HOME", home_.file("config")),
        ffmpeg_("LUMERRA_FFMPEG", std::nullopt),
        ffprobe_("LUMERRA_FFPROBE", std::nullopt),
        provision_("LUMERRA_PROVISION", home_.file("provision.json")) {}

  void SetUp() override {
    // The logger runs on the server's threads while the test reads the count from its own, which
    // is why hits_ is atomic.
    server_.server().set_logger([this](const auto&, const auto&) { ++hits_; });
    // The handler captures this and reads archive_ when a request arrives, so a test can swap the
    // archive between installations without registering the route again.
    server_.server().Get("/ffmpeg.7z", [this](const httplib::Request&, httplib::Response& res) {
      res.set_content(archive_, "application/octet-stream");
    });
    server_.start();
  }

  // Serves an archive of the given items and provisions it with the given digest
  // ("" = the right one).
  void offer(const std::vector<ArchiveItem>& items, const std::string& format = "7z",
             const std::string& digest = "") {
    testing::write_archive(home_.file("built"), format, items);
    archive_ = testing::read_file(home_.file("built"));
    // The digest is taken from the bytes read back from disk, which are the same bytes the server
    // sends, so the default always matches the download.
    provide(server_.url("/ffmpeg.7z"), digest.empty() ? testing::sha256_hex(archive_) : digest);
  }
  // An empty digest leaves the sha256 key out of the document. In offer an empty digest means the
  // right one, so a test that wants none has to call provide directly.
  void provide(const std::string& url, const std::string& digest) {
    OJson doc = {{"ffmpegArchive", {{"url", url}}}};
    if (!digest.empty()) doc["ffmpegArchive"]["sha256"] = digest;
    testing::write_file(home_.file("provision.json"), doc.dump());
  }
  std::string bin() const { return home_.file("appdata") + "/Lumerra/bin"; }
  std::string temp() const { return home_.file("appdata") + "/Lumerra/temp"; }
  // A temp folder that was never created counts as empty. If the folder cannot be read, is_empty
  // with an error code returns false, so the check fails instead of throwing.
  bool temp_is_empty() const {
    std::error_code ec;
    return !std::filesystem::exists(temp()) || std::filesystem::is_empty(temp(), ec);
  }

  // home_ has to stay the first member: the constructor builds the environment values from its
  // path, and members are initialised in declaration order. It is also destroyed last, after the
  // variables that point into it.
  testing::TempDir home_;
  testing::ScopedEnv appdata_, config_, ffmpeg_, ffprobe_, provision_;
  testing::LocalServer server_;
  std::string archive_;
  std::atomic<int> hits_{0};
  RecordingSink sink_;
  Backend backend_;
};

const std::string& program() { return testing::tiny_program_bytes(); }

TEST_F(NetComponent, TopLevelLayoutInstallsIntoBin) {
  // Stored uncompressed and padded past 2 MiB so that progress lines appear.
  const std::string big = program() + std::string(2 * 1048576 + 524288 - program().size(), '\0');
  // The tools are packed with modes 0644 and 0600, neither executable, so the 0755 checked below
  // must come from the installer and not from the archive.
  offer({{"ffmpeg", big, ArchiveItem::Type::File, 0644},
         {"ffprobe", program(), ArchiveItem::Type::File, 0600},
         {"readme.txt", "notes"}});
  // An empty ToolPaths says that neither tool was found, which makes the installer go on to the
  // download.
  const auto answer = install_ffmpeg_with(backend_, &sink_, ToolPaths{});
  ASSERT_TRUE(answer.has_value()) << answer.error().text;

  EXPECT_EQ((*answer)["ok"], true);
  EXPECT_EQ((*answer)["dir"], bin());
  EXPECT_EQ((*answer)["ffmpeg"], bin() + "/ffmpeg");
  EXPECT_EQ((*answer)["ffprobe"], bin() + "/ffprobe");
  EXPECT_EQ(backend_.tools().ffmpeg, bin() + "/ffmpeg");
  EXPECT_EQ(backend_.tools().ffprobe, bin() + "/ffprobe");
  // Compared inside EXPECT_TRUE because EXPECT_EQ would print both 2.5 MiB strings on a mismatch.
  EXPECT_TRUE(testing::read_file(bin() + "/ffmpeg") == big);
  EXPECT_EQ(testing::read_file(bin() + "/readme.txt"), "notes");
  for (const char* tool : {"/ffmpeg", "/ffprobe"}) {
    struct stat st {};
    ASSERT_EQ(::stat((bin() + tool).c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0755u) << tool;
  }
  EXPECT_EQ(platform::read_tool_folder_value(), bin());
  EXPECT_TRUE(temp_is_empty());
  // The whole sequence is compared, so an extra, missing or reordered line fails. The file is 2
  // MiB plus 524288 bytes, which gives 2.5 MB as the total and a line after each full MiB: 1.0 and
  // 2.0. Reaching the end adds no 2.5 line.
  const std::vector<std::string> expected = {"正在准备组件…",
                                             "正在下载组件，请稍候…",
                                             "正在下载组件：1.0 / 2.5 MB",
                                             "正在下载组件：2.0 / 2.5 MB",
                                             "正在解压组件…",
                                             "组件已就绪"};
  EXPECT_EQ(testing::event_texts(sink_, kEvent), expected);
}

TEST_F(NetComponent, OneFolderLayoutReplacesTheSameFolder) {
  // An earlier installation under the same folder name: its stale file must go, while keep.txt
  // beside the folder must survive.
  std::filesystem::create_directories(bin() + "/ffmpeg-6.1");
  testing::write_file(bin() + "/ffmpeg-6.1/stale", "old install");
  testing::write_file(bin() + "/keep.txt", "not ours to touch");
  // aaa lacks ffprobe and is passed over. ffmpeg-6.1 and zzz both hold the two tools, and the one
  // that comes first by name is taken.
  offer({{"aaa/ffmpeg", program()},  // first by name, but incomplete
         {"ffmpeg-6.1/ffmpeg", program()},
         {"ffmpeg-6.1/ffprobe", program()},
         {"zzz/ffmpeg", program()},
         {"zzz/ffprobe", program()}});
  // Only one of the two tools found still means installing.
  ToolPaths half;
  // This ffmpeg exists and is executable while the ffprobe path stays unset, so the pair is
  // incomplete.
  half.ffmpeg = home_.file("ffmpeg");
  testing::write_file(half.ffmpeg, program());
  ::chmod(half.ffmpeg.c_str(), 0755);
  const auto answer = install_ffmpeg_with(backend_, &sink_, half);
  ASSERT_TRUE(answer.has_value()) << answer.error().text;
  const std::string dir = bin() + "/ffmpeg-6.1";
  // The answer names the subfolder that holds the tools, not bin itself.
  EXPECT_EQ((*answer)["dir"], dir);
  EXPECT_EQ((*answer)["ffprobe"], dir + "/ffprobe");
  EXPECT_EQ(backend_.tools().ffmpeg, dir + "/ffmpeg");
  EXPECT_FALSE(testing::exists(dir + "/stale"));
  EXPECT_TRUE(testing::exists(bin() + "/keep.txt"));
  // Only the chosen folder is taken over; the other complete one in the archive does not reach
  // bin.
  EXPECT_FALSE(testing::exists(bin() + "/zzz"));
  EXPECT_EQ(platform::read_tool_folder_value(), dir);
  EXPECT_TRUE(temp_is_empty());
  // A download below one MiB reports no progress line.
  for (const std::string& line : testing::event_texts(sink_, kEvent))
    EXPECT_FALSE(line.starts_with("正在下载组件：")) << line;
}

TEST_F(NetComponent, FailuresKeepTheirDetailAndLeaveNothingBehind) {
  // The digest has three states: empty stands for the correct one, "-" for a document without the
  // key, and any other text is provisioned as it is.
  struct Case {
    std::string what;
    std::vector<ArchiveItem> items;
    std::string format = "7z";
    std::string digest;  // "" = the right one; "-" = none provisioned
    std::string error;   // exact, or a prefix ending in "："
  };
  // 64 hexadecimal digits, so the value has the form of a SHA-256 and fails on comparison, not on
  // its shape.
  const std::string wrong(64, 'a');
  const std::vector<Case> cases = {
      {"two levels deep",
       {{"a/b/ffmpeg", program()}, {"a/b/ffprobe", program()}},
       "7z",
       "",
       "组件安装失败：解压后未找到 ffmpeg"},
      {"digest mismatch",
       {{"ffmpeg", program()}, {"ffprobe", program()}},
       "7z",
       wrong,
       "组件安装失败：校验失败"},
      {"no digest",
       {{"ffmpeg", program()}, {"ffprobe", program()}},
       "7z",
       "-",
       "组件安装失败：缺少校验值"},
      {"zip named 7z",
       {{"ffmpeg", program()}, {"ffprobe", program()}},
       "zip",
       "",
       "组件安装失败：解压失败："},
      {"not programs",
       {{"ffmpeg", "#!/bin/sh\n"}, {"ffprobe", "#!/bin/sh\n"}},
       "7z",
       "",
       "组件安装失败：解压后的 ffmpeg 不是可执行程序"},
      {"escaping entry", {{"../ffmpeg", program()}}, "7z", "", "组件安装失败：解压失败："},
  };
  // The cases share one Backend and one home folder, so anything a failed installation left behind
  // would show up in the checks of this case or a later one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::write_archive(home_.file("built"), c.format, c.items);
    archive_ = testing::read_file(home_.file("built"));
    // "-" becomes the empty string, which makes provide omit the key. An empty digest is replaced
    // here by the real one, because passing it on would also omit the key.
    provide(server_.url("/ffmpeg.7z"), c.digest == "-"    ? ""
                                       : c.digest.empty() ? testing::sha256_hex(archive_)
                                                          : c.digest);
    const auto answer = install_ffmpeg_with(backend_, &sink_, ToolPaths{});
    ASSERT_FALSE(answer.has_value());
    // The full-width colon at the end marks an open-ended message: the text must start with it and
    // carry some detail after it. Without the colon the text must match exactly.
    if (c.error.ends_with("：")) {
      EXPECT_TRUE(answer.error().text.starts_with(c.error)) << answer.error().text;
      EXPECT_GT(answer.error().text.size(), c.error.size());
    } else {
      EXPECT_EQ(answer.error().text, c.error);
    }
    EXPECT_EQ(answer.error().text.find("127.0.0.1"), std::string::npos);
    EXPECT_FALSE(testing::exists(bin() + "/ffmpeg"));
    // The plain name "ffmpeg" is what Backend holds before any installation, so a failure must not
    // have replaced it.
    EXPECT_EQ(backend_.tools().ffmpeg, "ffmpeg");
    EXPECT_TRUE(temp_is_empty());
  }
  EXPECT_FALSE(platform::read_tool_folder_value().has_value());
}

TEST_F(NetComponent, DownloadAndProvisioningProblems) {
  // A digest is supplied so that the 404 is what fails here and not a missing checksum. The
  // message says only that the download did not finish and does not pass on the HTTP status.
  provide(server_.url("/missing.7z"), std::string(64, 'b'));
  auto answer = install_ffmpeg_with(backend_, &sink_, ToolPaths{});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().text, "组件安装失败：下载未完成");

  // Text that is not JSON, a URL of blanks and a document without ffmpegArchive all end in the
  // same bare message. Deleting the file below does too, so the user cannot tell these causes
  // apart.
  for (const std::string& text :
       {std::string("not json"), std::string("{\"ffmpegArchive\":{\"url\":\"  \"}}"),
        std::string("{\"other\":1}")}) {
    testing::write_file(home_.file("provision.json"), text);
    answer = install_ffmpeg_with(backend_, &sink_, ToolPaths{});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().text, "组件安装失败") << text;
  }
  std::filesystem::remove(home_.file("provision.json"));
  answer = install_ffmpeg_with(backend_, &sink_, ToolPaths{});
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().text, "组件安装失败");
  // sink_ has collected the events of all the runs above, so this covers each of them: the server
  // address must not appear in any line.
  for (const std::string& line : testing::event_texts(sink_, kEvent))
    EXPECT_EQ(line.find("127.0.0.1"), std::string::npos);
}

// Another user writes a provisioning file of their own (their archive, their digest) where the
// program looks for it, or rewrites one that anyone may write: nothing is downloaded.
TEST_F(NetComponent, ProvisioningAnotherUserCouldWriteIsNotRead) {
  if (!testing::other_user_available()) GTEST_SKIP() << "acting as another user needs root and setpriv";
  offer({{"ffmpeg", program()}, {"ffprobe", program()}});
  // A copy of the valid document with the correct digest, so a refusal can only come from who owns
  // the file or who may write it, not from its content.
  const std::string theirs = testing::read_file(home_.file("provision.json"));
  ::chmod(home_.path().c_str(), 0755);
  // Home is 0755 so that the other user can pass through it, and shared gets mode 01777, like
  // /tmp, so that they can create a folder of their own inside.
  std::filesystem::create_directories(home_.file("shared"));
  ::chmod(home_.file("shared").c_str(), 01777);
  ASSERT_EQ(testing::other_user_sh("mkdir " + testing::shq(home_.file("shared/theirs")) +
                                   " && printf '%s' " + testing::shq(theirs) + " > " +
                                   testing::shq(home_.file("shared/theirs/provision.json"))),
            0);
  ::chmod(home_.file("provision.json").c_str(), 0666);
  // The first path is a file the other user owns. The second belongs to the current user but has
  // mode 0666, so its content could have been changed by anyone.
  for (const std::string& path : {home_.file("shared/theirs/provision.json"), home_.file("provision.json")}) {
    SCOPED_TRACE(path);
    // Overrides the fixture's value for this round only; the destructor puts the earlier value
    // back before the next path is tried.
    testing::ScopedEnv place("LUMERRA_PROVISION", path);
    const auto answer = install_ffmpeg_with(backend_, &sink_, ToolPaths{});
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().text, "组件安装失败");
  }
  // No request at all, so the file was turned down before its URL was used.
  EXPECT_EQ(hits_, 0);
  EXPECT_FALSE(testing::exists(bin() + "/ffmpeg"));
  // The same file, written by the user alone, is read.
  ::chmod(home_.file("provision.json").c_str(), 0644);
  const auto answer = install_ffmpeg_with(backend_, &sink_, ToolPaths{});
  ASSERT_TRUE(answer.has_value()) << answer.error().text;
}

TEST_F(NetComponent, RegistryStoreFailureIsOnlyAWarning) {
  // With a regular file as the configuration folder nothing can be created below it, not even by
  // root, so storing the tool folder has to fail.
  testing::write_file(home_.file("config-file"), "");
  testing::ScopedEnv unusable("XDG_CONFIG_HOME", home_.file("config-file"));
  offer({{"ffmpeg", program()}, {"ffprobe", program()}});
  const auto answer = install_ffmpeg_with(backend_, &sink_, ToolPaths{});
  ASSERT_TRUE(answer.has_value()) << answer.error().text;
  const auto lines = testing::event_texts(sink_, kEvent);
  // Each matching line adds 1, and the sum must be exactly 1: the failure is reported once and the
  // installation still ends with the ready message.
  int warnings = 0;
  for (const std::string& line : lines)
    warnings += line.starts_with("注册表写入失败（不影响使用）：");
  EXPECT_EQ(warnings, 1);
  EXPECT_EQ(lines.back(), "组件已就绪");
  EXPECT_EQ(backend_.tools().ffprobe, bin() + "/ffprobe");
}

TEST_F(NetComponent, ToolsAlreadyThereDownloadNothing) {
  testing::TempDir tools;
  testing::write_file(tools.file("ffmpeg"), program());
  testing::write_file(tools.file("ffprobe"), program());
  ::chmod(tools.file("ffmpeg").c_str(), 0755);
  ::chmod(tools.file("ffprobe").c_str(), 0755);
  // Replaces the empty value set by the fixture, so the real search finds these two programs.
  testing::ScopedEnv f("LUMERRA_FFMPEG", tools.file("ffmpeg"));
  testing::ScopedEnv p("LUMERRA_FFPROBE", tools.file("ffprobe"));
  // A valid archive is on offer, so a needless download would succeed and be counted in hits_.
  offer({{"ffmpeg", program()}, {"ffprobe", program()}});

  const auto answer = install_ffmpeg(backend_, &sink_);  // the real tool search
  ASSERT_TRUE(answer.has_value()) << answer.error().text;
  // dir is the folder the tools were found in, not the program's own bin folder.
  EXPECT_EQ((*answer)["dir"], tools.path());
  EXPECT_EQ((*answer)["ffmpeg"], tools.file("ffmpeg"));
  EXPECT_EQ((*answer)["ffprobe"], tools.file("ffprobe"));
  EXPECT_EQ(backend_.tools().ffmpeg, tools.file("ffmpeg"));
  EXPECT_EQ(testing::event_texts(sink_, kEvent), std::vector<std::string>{"组件已就绪"});
  EXPECT_EQ(hits_.load(), 0);
  // Tools found through the environment are used for this run but not stored as the tool folder.
  EXPECT_FALSE(platform::read_tool_folder_value().has_value());
  EXPECT_FALSE(testing::exists(bin()));
}

}  // namespace
}  // namespace lm
