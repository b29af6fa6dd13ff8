#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "core/json.h"
#include "platform/process.h"
#include "support/testing.h"

namespace lm {
namespace {

const std::string kProgram = std::string(LUMERRA_BINARY_DIR) + "/lumerra";

// Waits for the child to end; nothing when it is still running after the limit.
std::optional<platform::ExitStatus> wait_exit(platform::Child& child, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto status = child.try_wait();
    if (!status) return std::nullopt;
    if (*status) return **status;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

TEST(ServeMode, PrintsOneLineServesCommandsAndStopsOnSigterm) {
  testing::TempDir appdata;
  testing::ScopedEnv env("APPDATA", appdata.path());
  auto child = platform::Child::spawn({kProgram, {"--serve", "--no-browser"}});
  ASSERT_TRUE(child) << child.error();
  platform::PipeReader out = child->take_stdout();
  std::string line;
  char c = 0;
  while (out.read(&c, 1) == 1 && c != '\n') line += c;
  const std::string head = "http://127.0.0.1:";
  ASSERT_EQ(line.rfind(head, 0), 0u) << line;
  const auto slash = line.find("/?token=");
  ASSERT_NE(slash, std::string::npos) << line;
  const int port = std::stoi(line.substr(head.size(), slash - head.size()));
  const std::string token = line.substr(slash + 8);
  EXPECT_EQ(token.size(), 64u);
  EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);

  httplib::Client client("127.0.0.1", port);
  auto res = client.Post("/api/invoke/get_env", {{"X-Lumerra-Token", token}}, "{}", "application/json");
  ASSERT_TRUE(res);
  EXPECT_EQ(res->status, 200);
  const Json body = Json::parse(res->body);
  EXPECT_EQ(body["ok"], true);
  EXPECT_EQ(body["value"]["dataDir"], appdata.path() + "/Lumerra");
  // The window toolkit costs tens of megabytes once mapped; a headless program leaves it out.
  const std::string maps = testing::read_file("/proc/" + std::to_string(child->pid()) + "/maps");
  for (const char* library : {"lumerra-gtk.so", "libgtk-3.so", "libwebkit2gtk"})
    EXPECT_EQ(maps.find(library), std::string::npos) << library;

  ASSERT_EQ(::kill(child->pid(), SIGTERM), 0);
  const auto status = wait_exit(*child, std::chrono::seconds(15));
  ASSERT_TRUE(status) << "still running after SIGTERM";
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(out.read_all(), "");  // nothing after the one line
}

TEST(ServeMode, RefusesAPortThatIsNoPort) {
  for (const char* port : {"65536", "-1", "abc"}) {
    SCOPED_TRACE(port);
    auto child = platform::Child::spawn({kProgram, {"--serve", "--no-browser", "--port", port}});
    ASSERT_TRUE(child);
    platform::PipeReader err = child->take_stderr();
    const std::string message = err.read_all();
    const auto status = wait_exit(*child, std::chrono::seconds(15));
    ASSERT_TRUE(status);
    EXPECT_EQ(status->code, 2);
    EXPECT_NE(message.find("--port 需要 0 到 65535 之间的端口号"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace lm
