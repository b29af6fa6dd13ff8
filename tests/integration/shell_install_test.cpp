/*
 * Runs the install commands through the bridge: tools that are already there, updates that are
 * refused, and one update that goes through. For the last, the test signs a package with a fresh
 * key, serves it with its signature from a local server, and swaps the shell's installer for a
 * call with its own options. Whether the shell asked to end is read from h.exit_delay_ms, which
 * stays -1 if it did not.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <thread>

#include "core/paths.h"
#include "core/version.h"
#include "net/update_options.h"
#include "support/shell_support.h"

namespace lm {
namespace {

using testing::BridgeHarness;
using testing::json_error;
using testing::json_value;

// Writes two lower-case digits per byte, high half first: 0x0f gives 0 and 15, so "0f". Leading
// zeros are kept, and a 32-byte key becomes 64 characters.
std::string hex(const unsigned char* bytes, std::size_t size) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  for (std::size_t i = 0; i < size; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
  return out;
}

TEST(BridgeInstall, ComponentWithBothToolsPresentAnswersTheirPaths) {
  BridgeHarness h;
  const ToolPaths tools = h.backend.tools();
  ASSERT_TRUE(tool_found(tools.ffmpeg) && tool_found(tools.ffprobe));
  const auto answer = h.invoke("install_ffmpeg", "{}");
  ASSERT_EQ(answer.status, 200) << answer.body;
  // The outer ok belongs to the bridge's envelope, the inner one to the command's own answer.
  EXPECT_EQ(answer.body, dump_compact(OJson{{"ok", true},
                                            {"value",
                                             {{"ok", true},
                                              {"dir", parent_folder(tools.ffmpeg)},
                                              {"ffmpeg", tools.ffmpeg},
                                              {"ffprobe", tools.ffprobe}}}}));
}

TEST(BridgeInstall, FailedUpdateKeepsTheProgramRunning) {
  BridgeHarness h;
  EXPECT_EQ(json_error(h.invoke("install_update", R"({"url":"ftp://downloads.test/new","version":null})")),
            "升级失败：更新日志里的地址不正确，请联系客服获取最新版");
  EXPECT_EQ(json_error(h.invoke("install_update", R"({"url":5})")), "命令 install_update 的参数 url 应为文本");
  // Neither the refused address nor the wrongly typed argument may ask the program to end.
  EXPECT_EQ(h.exit_delay_ms, -1);
}

// A signed package served on 127.0.0.1 is installed by the real installer, pointed at a
// program folder and key of the test's own; the shell then asks to end 1.2 s later.
TEST(BridgeInstall, SuccessfulUpdateEndsTheProgramShortlyAfter) {
  // sodium_init gives 1 when the library was already set up and -1 on failure, so anything from 0
  // up is fine.
  ASSERT_GE(sodium_init(), 0);
  unsigned char pk[crypto_sign_PUBLICKEYBYTES];
  unsigned char sk[crypto_sign_SECRETKEYBYTES];
  crypto_sign_keypair(pk, sk);
  // Any small program, as a later build.
  const std::string package = testing::read_file("/bin/true") + version_stamp("7.8.0");
  ASSERT_GT(package.size(), 1024u);
  unsigned char sig[crypto_sign_BYTES];
  // The signature covers the program and the version stamp after it. Its length is not asked for,
  // since a detached signature has a fixed size.
  crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(package.data()), package.size(), sk);

  httplib::Server server;
  server.Get("/new", [&](const auto&, auto& res) { res.set_content(package, "application/octet-stream"); });
  server.Get("/new.sig", [&](const auto&, auto& res) {
    res.set_content(std::string(reinterpret_cast<const char*>(sig), sizeof sig), "application/octet-stream");
  });
  // Binding happens before the thread starts, so the port is known when the address is built.
  const int port = server.bind_to_any_port("127.0.0.1");
  ASSERT_GT(port, 0);
  std::thread serving([&] { server.listen_after_bind(); });

  BridgeHarness h;
  testing::TempDir program_dir;
  const std::string running = program_dir.file("lumerra");
  testing::write_file(running, testing::read_file("/bin/true"));
  const UpdateOptions options{program_dir.path(), running, hex(pk, sizeof pk), "7.7.0"};
  // Has to be set before the command is invoked. The options are captured by reference, so they
  // must outlive that call.
  h.shell.update_installer = [&](const std::string& url, const std::optional<std::string>& version,
                                 EventSink* events) { return install_update_with(options, url, version, events); };
  const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/new";
  const Json answer = json_value(h.invoke("install_update", Json{{"url", url}, {"version", "7.8"}}.dump()));
  // Stopped and joined before the first ASSERT on the answer: a failing ASSERT returns from the
  // test, and destroying a thread that is still joinable ends the whole process.
  server.stop();
  serving.join();
  ASSERT_TRUE(answer.is_object()) << answer;
  EXPECT_EQ(answer["ok"], true);
  EXPECT_EQ(answer["path"], running);
  EXPECT_EQ(h.exit_delay_ms, 1200);
}

}  // namespace
}  // namespace lm
