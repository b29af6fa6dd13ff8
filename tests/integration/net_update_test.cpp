// The self-update end to end: signed packages from a local server, a temporary program folder
// with a tiny real program, the hand-over, and the housekeeping of the next start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

#include "core/version.h"
#include "net/update.h"
#include "net/update_options.h"
#include "support/net_support.h"
#include "support/testing.h"

namespace lm {
namespace {

using testing::ArchiveItem;
using testing::RecordingSink;
namespace fs = std::filesystem;

constexpr const char* kEvent = "lm://update";

// The tiny program as a build of the given version: its bytes carry the version stamp.
std::string program(const std::string& version = "7.8.0") {
  return testing::tiny_program_bytes() + version_stamp(version);
}

void write_program(const std::string& path, const std::string& bytes = program("7.7.0")) {
  testing::write_file(path, bytes);
  ::chmod(path.c_str(), 0755);
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// The running program's name and, for each file an update moved aside, "<aside>".
std::vector<std::string> shapes_in(const std::string& folder) {
  std::vector<std::string> shapes;
  for (const std::string& name : names_in(folder))
    shapes.push_back(std::regex_match(name, std::regex("lumerra\\.(old|new)-[a-z0-9]{8}")) ? "<aside>" : name);
  std::sort(shapes.begin(), shapes.end());
  return shapes;
}

class NetUpdate : public ::testing::Test {
 protected:
  NetUpdate() : appdata_("APPDATA", home_.file("appdata")) {}

  void SetUp() override {
    fs::create_directories(prog());
    running_ = prog() + "/lumerra";
    write_program(running_);
    options_ = {prog(), running_, key_.public_hex, "7.7.0"};
    server_.server().set_logger([this](const auto&, const auto&) { ++hits_; });
    server_.server().Get(R"(/(.+))", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(files_mutex_);
      const auto it = files_.find(req.matches[1]);
      if (it == files_.end()) {
        res.status = 404;
        return;
      }
      res.set_content(it->second, "application/octet-stream");
    });
    server_.start();
  }

  // Publishes a package and (unless told otherwise) its signature.
  void publish(const std::string& name, const std::string& bytes, bool with_signature = true,
               const testing::KeyPair* signer = nullptr) {
    std::lock_guard lock(files_mutex_);
    files_[name] = bytes;
    if (with_signature) files_[name + ".sig"] = testing::sign(signer ? *signer : key_, bytes);
  }
  std::string archive(const std::string& format, const std::vector<ArchiveItem>& items) {
    testing::write_archive(home_.file("built"), format, items);
    return testing::read_file(home_.file("built"));
  }

  std::string prog() const { return home_.file("prog"); }
  bool temp_is_empty() const {
    const std::string temp = home_.file("appdata") + "/Lumerra/temp";
    std::error_code ec;
    return !fs::exists(temp) || fs::is_empty(temp, ec);
  }

  testing::TempDir home_;
  testing::ScopedEnv appdata_;
  testing::KeyPair key_ = testing::make_key_pair();
  std::string running_;
  UpdateOptions options_;
  testing::LocalServer server_;
  std::mutex files_mutex_;
  std::map<std::string, std::string> files_;
  std::atomic<int> hits_{0};
  RecordingSink sink_;
};

// The running program moves aside and the new one takes its name, so the shortcut and the
// uninstaller's entry still reach the program; the next start removes the old one.
TEST_F(NetUpdate, TheNewProgramTakesTheRunningOnesNameAndIsStarted) {
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(running_.c_str(), running_.c_str(), "20", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_TRUE(testing::wait_for_file(running_ + ".started", 20000));
  fs::remove(running_ + ".started");

  publish("new.bin", program("7.8.3"));
  const auto answer = install_update_with(options_, "  " + server_.url("/new.bin") + " ", "9.9", &sink_);
  ASSERT_TRUE(answer.has_value()) << answer.error().text;
  EXPECT_EQ((*answer)["ok"], true);
  EXPECT_EQ((*answer)["path"], running_);
  EXPECT_EQ(testing::read_file(running_), program("7.8.3"));
  struct stat st {};
  ASSERT_EQ(::stat(running_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_TRUE(testing::wait_for_file(running_ + ".started", 20000)) << "the new program was not started";
  EXPECT_EQ(shapes_in(prog()), (std::vector<std::string>{"<aside>", "lumerra", "lumerra.started"}));
  EXPECT_TRUE(temp_is_empty());
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);

  const auto lines = testing::event_texts(sink_, kEvent);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "正在下载升级包，请稍候…");
  EXPECT_TRUE(lines[1].starts_with("正在下载升级包：")) << lines[1];
  EXPECT_EQ(lines[2], "正在安装升级包…");
  EXPECT_EQ(lines[3], "升级完成，正在启动新版本…");

  update_housekeeping_with(options_);  // the next start
  EXPECT_EQ(names_in(prog()), (std::vector<std::string>{"lumerra", "lumerra.started"}));
  EXPECT_EQ(testing::read_file(running_), program("7.8.3"));
}

TEST_F(NetUpdate, ArchivesPickTheirProgramAndItsVersionDecides) {
  struct Case {
    std::string what, format;
    std::vector<ArchiveItem> items;
    std::string installed;  // the bytes that must end up under the running name, or the error
  };
  const std::vector<Case> cases = {
      {"highest versioned name wins",
       "7z",
       {{"readme.txt", "x"},
        {"pkg/ruredi7.9", program("7.9.0")},
        {"pkg/ruredi7.10", program("7.10.0")},
        {"lumerra", program("7.8.0")}},
       program("7.10.0")},
      {"an unversioned name is fine", "zip", {{"a/b/lumerra", program("8.0.0")}}, program("8.0.0")},
      {"four levels is too deep", "zip", {{"a/b/c/ruredi7.9", program("7.9.0")}}, "升级失败：升级包里没有找到程序文件"},
      {"only text", "7z", {{"ruredi7.9", "not a program"}}, "升级失败：升级包里没有找到程序文件"},
      {"no version inside", "zip", {{"ruredi7.9", testing::tiny_program_bytes()}}, "升级失败：升级包里的程序没有版本信息"},
      // Whatever its name or the offer says: the version inside the signed program counts.
      {"the same version", "zip", {{"ruredi9.9", program("7.7.0")}}, "升级失败：升级包的版本 7.7 不比当前版本 7.7 新"},
      {"an older version", "7z", {{"ruredi9.9", program("7.6.9")}}, "升级失败：升级包的版本 7.6.9 不比当前版本 7.7 新"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    write_program(running_);
    const std::string name = "pkg" + std::to_string(n++);
    publish(name, archive(c.format, c.items));
    const auto answer = install_update_with(options_, server_.url("/" + name), "99.0", &sink_);
    if (c.installed.starts_with("升级失败")) {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error().text, c.installed);
      EXPECT_EQ(testing::read_file(running_), program("7.7.0"));
    } else {
      ASSERT_TRUE(answer.has_value()) << answer.error().text;
      EXPECT_EQ((*answer)["path"], running_);
      EXPECT_TRUE(testing::read_file(running_) == c.installed);
      EXPECT_TRUE(testing::wait_for_file(running_ + ".started", 20000));
      fs::remove(running_ + ".started");
    }
    EXPECT_TRUE(temp_is_empty());
    update_housekeeping_with(options_);
    EXPECT_EQ(names_in(prog()), std::vector<std::string>{"lumerra"});
  }

  // Equal versions: the first in listing order (byte order of names, depth first) wins.
  publish("tie", archive("zip", {{"b/ruredi7.12", program("7.12.0") + "second"},
                                 {"a/ruredi7.12", program("7.12.0") + "first"}}));
  const auto tie = install_update_with(options_, server_.url("/tie"), std::nullopt, &sink_);
  ASSERT_TRUE(tie.has_value()) << tie.error().text;
  EXPECT_TRUE(testing::read_file(running_) == program("7.12.0") + "first");
}

TEST_F(NetUpdate, RefusedBeforeAnythingIsWritten) {
  const testing::KeyPair stranger = testing::make_key_pair();
  publish("bad-sig", program(), true, &stranger);
  publish("no-sig", program(), false);
  publish("text", "hello, not a package");
  publish("short-sig", program(), false);
  {
    std::lock_guard lock(files_mutex_);
    files_["short-sig.sig"] = "too short";
  }
  const std::vector<std::pair<std::string, std::string>> cases = {
      {server_.url("/bad-sig"), "升级失败：签名校验失败"},
      {server_.url("/short-sig"), "升级失败：签名校验失败"},
      {server_.url("/no-sig"), "升级失败：签名缺失"},
      {server_.url("/text"), "升级失败：升级包格式不正确，请联系客服获取最新版"},
      {server_.url("/missing"), "升级失败：下载未完成，请检查网络后重试"},
      {"ftp://127.0.0.1/x", "升级失败：更新日志里的地址不正确，请联系客服获取最新版"},
      {"HTTP://127.0.0.1/x", "升级失败：更新日志里的地址不正确，请联系客服获取最新版"},
      {"http:/x", "升级失败：更新日志里的地址不正确，请联系客服获取最新版"},
  };
  for (const auto& [url, error] : cases) {
    SCOPED_TRACE(url);
    const auto answer = install_update_with(options_, url, "7.8", &sink_);
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().text, error);
    EXPECT_EQ(names_in(prog()), std::vector<std::string>{"lumerra"});
    EXPECT_TRUE(temp_is_empty());
  }
  // A build without a key accepts nothing; nor can a program that does not know where it is
  // be replaced.
  UpdateOptions keyless = options_;
  keyless.public_key_hex = "";
  publish("good", program());
  const auto unsigned_build = install_update_with(keyless, server_.url("/good"), "7.8", &sink_);
  ASSERT_FALSE(unsigned_build.has_value());
  EXPECT_EQ(unsigned_build.error().text, "升级失败：签名校验失败");
  UpdateOptions nowhere = options_;
  nowhere.running_exe.reset();
  const auto lost = install_update_with(nowhere, server_.url("/good"), "7.8", &sink_);
  ASSERT_FALSE(lost.has_value());
  EXPECT_EQ(lost.error().text, "升级失败：找不到正在运行的程序");
  EXPECT_EQ(names_in(prog()), std::vector<std::string>{"lumerra"});
}

// A new program that cannot start leaves the old one in its place.
TEST_F(NetUpdate, ANewProgramThatCannotStartPutsTheOldOneBack) {
  publish("broken", std::string("\x7f" "ELF", 4) + std::string(2000, 'x') + version_stamp("7.8.0"));
  const auto answer = install_update_with(options_, server_.url("/broken"), std::nullopt, &sink_);
  ASSERT_FALSE(answer.has_value());
  EXPECT_TRUE(answer.error().text.starts_with("升级失败：启动新版本失败（")) << answer.error().text;
  EXPECT_EQ(names_in(prog()), std::vector<std::string>{"lumerra"});
  EXPECT_EQ(testing::read_file(running_), program("7.7.0"));
}

// Makes a path unchangeable for the scope: immutable for root (who ignores modes), read-only
// otherwise. Answers false when neither works here.
class Locked {
 public:
  explicit Locked(std::string path, bool folder) : path_(std::move(path)), folder_(folder) {
    if (::geteuid() == 0)
      ok_ = testing::sh("chattr +i " + testing::shq(path_) + " 2>/dev/null") == 0;
    else
      ok_ = ::chmod(path_.c_str(), folder_ ? 0555 : 0444) == 0 && folder_;
  }
  ~Locked() {
    if (::geteuid() == 0)
      testing::sh("chattr -i " + testing::shq(path_) + " 2>/dev/null");
    else
      ::chmod(path_.c_str(), folder_ ? 0755 : 0644);
  }
  bool ok() const { return ok_; }

 private:
  std::string path_;
  bool folder_;
  bool ok_ = false;
};

TEST_F(NetUpdate, ProgramFolderNotWritableIsRefusedBeforeDownloading) {
  publish("new.bin", program());
  Locked locked(prog(), true);
  if (!locked.ok()) GTEST_SKIP() << "cannot make a folder unwritable here";
  const auto answer = install_update_with(options_, server_.url("/new.bin"), "7.8", &sink_);
  ASSERT_FALSE(answer.has_value());
  EXPECT_EQ(answer.error().text, "升级失败：程序目录不可写");
  EXPECT_EQ(hits_.load(), 0);
}

// What updates left beside the program goes; anything else stays, and so does the running
// program under whatever name it runs, and what a link in the folder leads to.
TEST_F(NetUpdate, HousekeepingRemovesWhatUpdatesLeft) {
  testing::TempDir elsewhere;
  write_program(elsewhere.file("ruredi7.1"));
  for (const char* name : {"lumerra.old-abcd1234", "lumerra.new-0000zzzz", "ruredi7.5", "ruredi7.6", "ruredi7.9",
                           "ruredi7.3.bak", "lumerra.old-short", "other.old-abcd1234"})
    write_program(prog() + "/" + name);
  testing::write_file(prog() + "/ruredi7.4", "older, but not a program");
  fs::create_directories(prog() + "/ruredi7.2");
  fs::create_symlink(elsewhere.file("ruredi7.1"), prog() + "/ruredi7.0");
  fs::create_symlink(elsewhere.file("ruredi7.1"), prog() + "/lumerra.old-11112222");
  options_.running_exe = prog() + "/ruredi7.6";  // older, but it is us
  options_.program_dir = prog();
  update_housekeeping_with(options_);
  EXPECT_EQ(names_in(prog()),
            (std::vector<std::string>{"lumerra", "lumerra.new-0000zzzz", "lumerra.old-11112222", "lumerra.old-abcd1234",
                                      "lumerra.old-short", "other.old-abcd1234", "ruredi7.0", "ruredi7.2",
                                      "ruredi7.3.bak", "ruredi7.4", "ruredi7.6", "ruredi7.9"}));
  EXPECT_TRUE(testing::exists(elsewhere.file("ruredi7.1")));

  // Under its own name the program also takes the older copy it was running as before.
  options_.running_exe = running_;
  update_housekeeping_with(options_);
  EXPECT_EQ(names_in(prog()), (std::vector<std::string>{"lumerra", "lumerra.old-11112222", "lumerra.old-short",
                                                        "other.old-abcd1234", "ruredi7.0", "ruredi7.2",
                                                        "ruredi7.3.bak", "ruredi7.4", "ruredi7.9"}));
  EXPECT_TRUE(testing::exists(elsewhere.file("ruredi7.1")));
}

// A program moved aside that cannot be removed yet (on Windows: still running) goes at a
// later start.
TEST_F(NetUpdate, AnAsideProgramThatCannotGoYetGoesLater) {
  const std::string aside = prog() + "/lumerra.old-abcd1234";
  write_program(aside);
  {
    Locked locked(::geteuid() == 0 ? aside : prog(), ::geteuid() != 0);
    if (!locked.ok()) GTEST_SKIP() << "cannot make a file undeletable here";
    update_housekeeping_with(options_);
    EXPECT_TRUE(testing::exists(aside));
  }
  update_housekeeping_with(options_);
  EXPECT_EQ(names_in(prog()), std::vector<std::string>{"lumerra"});
}

}  // namespace
}  // namespace lm
