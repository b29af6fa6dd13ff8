// The self-update end to end: signed packages from a local server, a temporary program folder
// with a tiny real program, the hand-over, and the housekeeping of the next start.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <vector>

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

const std::string& program() { return testing::tiny_program_bytes(); }

void write_program(const std::string& path) {
  testing::write_file(path, program());
  ::chmod(path.c_str(), 0755);
}

std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder))
    names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

class NetUpdate : public ::testing::Test {
 protected:
  NetUpdate() : appdata_("APPDATA", home_.file("appdata")) {}

  void SetUp() override {
    fs::create_directories(prog());
    old_ = prog() + "/ruredi7.7";
    write_program(old_);
    options_ = {prog(), old_, key_.public_hex, "7.7"};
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
  std::string marker() const { return home_.file("appdata") + "/Lumerra/update.pending"; }
  bool temp_is_empty() const {
    const std::string temp = home_.file("appdata") + "/Lumerra/temp";
    std::error_code ec;
    return !fs::exists(temp) || fs::is_empty(temp, ec);
  }

  testing::TempDir home_;
  testing::ScopedEnv appdata_;
  testing::KeyPair key_ = testing::make_key_pair();
  std::string old_;
  UpdateOptions options_;
  testing::LocalServer server_;
  std::mutex files_mutex_;
  std::map<std::string, std::string> files_;
  std::atomic<int> hits_{0};
  RecordingSink sink_;
};

TEST_F(NetUpdate, BareProgramIsInstalledStartedAndRecorded) {
  publish("new.bin", program());
  const auto answer =
      install_update_with(options_, "  " + server_.url("/new.bin") + " ", "7.8.3", &sink_);
  ASSERT_TRUE(answer.has_value()) << answer.error().text;
  const std::string target = prog() + "/ruredi7.8";
  EXPECT_EQ((*answer)["ok"], true);
  EXPECT_EQ((*answer)["path"], target);
  EXPECT_EQ(testing::read_file(target), program());
  struct stat st {};
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_TRUE(testing::wait_for_file(target + ".started", 5000))
      << "the new program was not started";
  EXPECT_EQ(testing::read_file(marker()), old_);
  EXPECT_TRUE(temp_is_empty());

  const auto lines = testing::event_texts(sink_, kEvent);
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "正在下载升级包，请稍候…");
  EXPECT_TRUE(lines[1].starts_with("正在下载升级包：")) << lines[1];
  EXPECT_EQ(lines[2], "正在安装升级包…");
  EXPECT_EQ(lines[3], "升级完成，正在启动新版本…");
}

TEST_F(NetUpdate, ArchivesPickTheirProgram) {
  struct Case {
    std::string what, format;
    std::vector<ArchiveItem> items;
    std::optional<std::string> version;
    std::string target;  // file name, or the error
  };
  const std::vector<Case> cases = {
      {"highest versioned name wins",
       "7z",
       {{"readme.txt", "x"},
        {"pkg/ruredi7.9", program()},
        {"pkg/ruredi7.10", program()},
        {"lumerra", program()}},
       std::nullopt,
       "ruredi7.10"},
      {"unversioned program gets the display version",
       "zip",
       {{"a/b/lumerra", program()}},
       std::nullopt,
       "ruredi7.7"},
      {"version argument names the target", "zip", {{"ruredi7.9", program()}}, "8", "ruredi8.0"},
      {"leading v is no version", "7z", {{"x/ruredi7.9", program()}}, "v7.8", "ruredi7.9"},
      {"four levels is too deep",
       "zip",
       {{"a/b/c/ruredi7.9", program()}},
       std::nullopt,
       "升级失败：升级包里没有找到程序文件"},
      {"only text",
       "7z",
       {{"ruredi7.9", "not a program"}},
       std::nullopt,
       "升级失败：升级包里没有找到程序文件"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string name = "pkg" + std::to_string(n++);
    publish(name, archive(c.format, c.items));
    const auto answer = install_update_with(options_, server_.url("/" + name), c.version, &sink_);
    if (c.target.starts_with("升级失败")) {
      ASSERT_FALSE(answer.has_value());
      EXPECT_EQ(answer.error().text, c.target);
    } else {
      ASSERT_TRUE(answer.has_value()) << answer.error().text;
      EXPECT_EQ((*answer)["path"], prog() + "/" + c.target);
      EXPECT_TRUE(testing::wait_for_file(prog() + "/" + c.target + ".started", 5000));
    }
    EXPECT_TRUE(temp_is_empty());
  }

  // Equal versions: the first in listing order (byte order of names, depth first) wins.
  publish("tie", archive("zip", {{"b/ruredi7.12", program() + "second"},
                                 {"a/ruredi7.12", program() + "first"}}));
  const auto tie = install_update_with(options_, server_.url("/tie"), std::nullopt, &sink_);
  ASSERT_TRUE(tie.has_value()) << tie.error().text;
  EXPECT_TRUE(testing::read_file(prog() + "/ruredi7.12") == program() + "first");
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
    EXPECT_EQ(names_in(prog()), std::vector<std::string>{"ruredi7.7"});
    EXPECT_FALSE(testing::exists(marker()));
    EXPECT_TRUE(temp_is_empty());
  }
  // A build without a key accepts nothing.
  UpdateOptions keyless = options_;
  keyless.public_key_hex = "";
  publish("good", program());
  const auto unsigned_build = install_update_with(keyless, server_.url("/good"), "7.8", &sink_);
  ASSERT_FALSE(unsigned_build.has_value());
  EXPECT_EQ(unsigned_build.error().text, "升级失败：签名校验失败");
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

TEST_F(NetUpdate, BusyTargetFallsBackToARandomSuffix) {
  // The running program is the target's name: it cannot be overwritten while it runs.
  const std::string running = prog() + "/ruredi7.8";
  write_program(running);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    execl(running.c_str(), running.c_str(), "20", static_cast<char*>(nullptr));
    _exit(127);
  }
  ASSERT_TRUE(testing::wait_for_file(running + ".started", 5000));
  options_.running_exe = running;

  publish("new.bin", program());
  const auto answer = install_update_with(options_, server_.url("/new.bin"), "7.8", &sink_);
  ::kill(pid, SIGKILL);
  ::waitpid(pid, nullptr, 0);
  ASSERT_TRUE(answer.has_value()) << answer.error().text;
  const std::string path = (*answer)["path"];
  EXPECT_TRUE(std::regex_match(path, std::regex(".*/ruredi7\\.8\\.[a-z0-9]{4}"))) << path;
  EXPECT_EQ(testing::read_file(path), program());
  EXPECT_TRUE(testing::wait_for_file(path + ".started", 5000));
  EXPECT_EQ(testing::read_file(marker()), running);
}

TEST_F(NetUpdate, HousekeepingRemovesOlderCopiesAndTheRecordedProgram) {
  for (const char* name : {"ruredi7.5", "ruredi7.6", "ruredi7.9", "lumerra-old", "ruredi7.3.bak"})
    write_program(prog() + "/" + name);
  testing::write_file(prog() + "/ruredi7.4", "older, but not a program");
  fs::create_directories(prog() + "/ruredi7.2");
  testing::TempDir elsewhere;
  write_program(elsewhere.file("ruredi7.1"));
  const std::string running = prog() + "/ruredi7.6";  // older, but it is us
  options_.running_exe = running;

  fs::create_directories(fs::path(marker()).parent_path());
  testing::write_file(marker(), "  " + prog() + "/lumerra-old\n");
  update_housekeeping_with(options_);
  EXPECT_EQ(names_in(prog()), (std::vector<std::string>{"ruredi7.2", "ruredi7.3.bak", "ruredi7.4",
                                                        "ruredi7.6", "ruredi7.7", "ruredi7.9"}));
  EXPECT_FALSE(testing::exists(marker()));

  // A marker naming a missing file, a file elsewhere, or nothing is simply removed, and
  // older copies still go.
  for (const std::string& text : {prog() + "/gone", elsewhere.file("ruredi7.1"), std::string("")}) {
    write_program(prog() + "/ruredi7.5");
    testing::write_file(marker(), text);
    update_housekeeping_with(options_);
    EXPECT_FALSE(testing::exists(marker())) << text;
    EXPECT_FALSE(testing::exists(prog() + "/ruredi7.5")) << text;
  }
  EXPECT_TRUE(testing::exists(elsewhere.file("ruredi7.1")));

  // Without a marker nothing is done at all.
  write_program(prog() + "/ruredi7.0");
  update_housekeeping_with(options_);
  EXPECT_TRUE(testing::exists(prog() + "/ruredi7.0"));
}

TEST_F(NetUpdate, MarkerStaysWhileTheOldProgramCannotBeDeleted) {
  const std::string old = prog() + "/lumerra-old";
  write_program(old);
  fs::create_directories(fs::path(marker()).parent_path());
  testing::write_file(marker(), old);
  {
    Locked locked(::geteuid() == 0 ? old : prog(), ::geteuid() != 0);
    if (!locked.ok()) GTEST_SKIP() << "cannot make a file undeletable here";
    update_housekeeping_with(options_);
    EXPECT_TRUE(testing::exists(old));
    EXPECT_EQ(testing::read_file(marker()), old);
  }
  update_housekeeping_with(options_);  // the next start succeeds
  EXPECT_FALSE(testing::exists(old));
  EXPECT_FALSE(testing::exists(marker()));
}

}  // namespace
}  // namespace lm
