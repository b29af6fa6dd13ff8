/*
 * Starts the built program with --serve as a child process and judges it from outside, by its
 * output, HTTP answers, files and exit code. The environment is set before the child starts,
 * because the child inherits it at that moment. Each serving test first reads the printed address,
 * which yields the port and token the later steps need, and ends with SIGTERM and a bounded wait
 * for the exit. The last test covers starts that must fail.
 */
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "core/json.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "support/program_run.h"
#include "support/testing.h"

namespace lm {
namespace {

const std::string kProgram = std::string(LUMERRA_BINARY_DIR) + "/lumerra";

TEST(ServeMode, PrintsOneLineServesCommandsAndStopsOnSigterm) {
  testing::TempDir appdata;
  // Puts the program's data folder inside the temporary one; the dataDir check below confirms that
  // the child took it over.
  testing::ScopedEnv env("APPDATA", appdata.path());
  testing::ProgramRun child(platform::Command{kProgram, {"--serve", "--no-browser"}});
  ASSERT_TRUE(child.started()) << child.start_error();
  const auto address = testing::read_serve_address(child);
  ASSERT_TRUE(address) << "the first line is not http://127.0.0.1:PORT/?token=TOKEN";
  const int port = address->port;
  const std::string& token = address->token;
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
  const std::string maps = testing::read_file("/proc/" + std::to_string(child.pid()) + "/maps");
  // The list of mapped files was read while the child was alive and after it had answered a
  // command. Names are searched as parts of the text, so a version suffix on a library does not
  // hide it.
  for (const char* library : {"lumerra-gtk.so", "libgtk-3.so", "libwebkit2gtk"})
    EXPECT_EQ(maps.find(library), std::string::npos) << library;

  ASSERT_TRUE(child.signal(SIGTERM));
  const auto status = child.wait_exit(std::chrono::seconds(15));
  ASSERT_TRUE(status) << "still running after SIGTERM";
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(child.next_line(std::chrono::seconds(0)), std::nullopt);  // nothing after the one line
}

// A command waiting on a hung child (the hardware detection on an ffmpeg that never answers)
// does not keep the program alive: SIGTERM ends it within seconds, the child with it.
TEST(ServeMode, SigtermEndsTheProgramWhileACommandWaitsOnAHungChild) {
  testing::TempDir appdata;
  testing::ScopedEnv env("APPDATA", appdata.path());
  // Both tools are replaced by the sleeping script, so whichever the detection starts first will
  // hang.
  testing::ScopedEnv tool("LUMERRA_FFMPEG", testing::fake("fake_tool_sleep.sh"));
  testing::ScopedEnv probe("LUMERRA_FFPROBE", testing::fake("fake_tool_sleep.sh"));
  testing::ProgramRun child(platform::Command{kProgram, {"--serve", "--no-browser"}});
  ASSERT_TRUE(child.started()) << child.start_error();
  const auto address = testing::read_serve_address(child);
  ASSERT_TRUE(address);
  // The request blocks, so it gets its own thread. A jthread joins when it is destroyed, also when
  // an ASSERT leaves the test early, and the 60 s read timeout limits how long that can take. It
  // is declared after address, which it uses by reference, and so ends before it.
  std::jthread caller([&] {
    httplib::Client client("127.0.0.1", address->port);
    client.set_read_timeout(std::chrono::seconds(60));
    client.Post("/api/invoke/detect_hardware", {{"X-Lumerra-Token", address->token}}, "{}",
                "application/json");
  });
  // The detection is under way once the fake tool runs.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (testing::count_processes_with("fake_tool_sleep") == 0 &&
         std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // The loop also ends when its 30 s are over; this tells the two cases apart, as a signal sent
  // too early would prove nothing.
  ASSERT_GT(testing::count_processes_with("fake_tool_sleep"), 0);
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(child.signal(SIGTERM));
  const auto status = child.wait_exit(std::chrono::seconds(15));
  ASSERT_TRUE(status) << "still running after SIGTERM";
  // Two limits are at work: the 15 s wait tells a hang from an exit, and this one demands that the
  // exit was quick. The clock was read before the signal was sent, so its delivery counts too.
  EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds(6));
  EXPECT_EQ(status->code, 0);
  EXPECT_EQ(testing::wait_for_processes_with("fake_tool_sleep", 0), 0);
}

// Another user reads every command line on the machine (ps, /proc/PID/cmdline): the browser
// opener's arguments carry no token, and the file they name is the user's alone.
TEST(ServeMode, TheBrowserIsNeverGivenTheToken) {
  testing::TempDir appdata, bin;
  testing::ScopedEnv env("APPDATA", appdata.path());
  // A link named xdg-open in a folder placed first on PATH makes the program run the fake, which
  // logs its command line. The old PATH stays behind it for everything else.
  std::filesystem::create_symlink(testing::fake("fake_xdg_open.sh"), bin.file("xdg-open"));
  testing::ScopedEnv path("PATH", bin.path() + ":" + platform::env("PATH").value_or("/usr/bin:/bin"));
  testing::ScopedEnv log("LUMERRA_FAKE_DESKTOP_LOG", bin.file("desktop.log"));
  testing::ProgramRun child(platform::Command{kProgram, {"--serve"}});
  ASSERT_TRUE(child.started()) << child.start_error();
  const auto address = testing::read_serve_address(child);
  ASSERT_TRUE(address);
  // The opener may run only after the address has been printed, so its log is awaited for up to
  // 100 * 100 ms = 10 s.
  for (int i = 0; i < 100 && !testing::exists(bin.file("desktop.log")); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const std::string opened = testing::read_file(bin.file("desktop.log"));
  EXPECT_EQ(opened.find(address->token), std::string::npos) << opened;
  const std::string head = "xdg-open file://" + appdata.path() + "/Lumerra/open_";
  ASSERT_EQ(opened.rfind(head, 0), 0u) << opened;
  const std::string page = opened.substr(std::string("xdg-open file://").size(),
                                         opened.size() - std::string("xdg-open file://").size() - 1);
  struct stat st {};
  // lstat does not follow links, so a symbolic link at this path would fail the regular-file
  // check.
  ASSERT_EQ(::lstat(page.c_str(), &st), 0) << page;
  EXPECT_TRUE(S_ISREG(st.st_mode));
  // The mask 07777 keeps the setuid, setgid and sticky bits as well, so the mode must be exactly
  // read and write for the owner.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, ::getuid());
  // The file forwards to the printed address.
  EXPECT_NE(testing::read_file(page).find("url=" + address->line + "\""), std::string::npos);
  // Tries the read for real where a second user is available; elsewhere the mode and owner checks
  // have to do.
  if (testing::other_user_available()) {
    EXPECT_NE(testing::other_user_sh("cat " + testing::shq(page) + " >/dev/null 2>&1"), 0);
  }

  ASSERT_TRUE(child.signal(SIGTERM));
  const auto status = child.wait_exit(std::chrono::seconds(15));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 0);
  EXPECT_FALSE(testing::exists(page));  // gone with the run
}

TEST(ServeMode, RefusesAPortThatIsNoPort) {
  // 65536 is one above the largest 16-bit port number, -1 is below the range, and abc is no number
  // at all.
  for (const char* port : {"65536", "-1", "abc"}) {
    SCOPED_TRACE(port);
    testing::ProgramRun child(platform::Command{kProgram, {"--serve", "--no-browser", "--port", port}});
    ASSERT_TRUE(child.started()) << child.start_error();
    const std::string message = child.err_at_end(std::chrono::seconds(15));
    const auto status = child.wait_exit(std::chrono::seconds(0));
    ASSERT_TRUE(status);
    // Exit code 2 sets a refused argument apart from the 0 of an ordinary stop.
    EXPECT_EQ(status->code, 2);
    EXPECT_NE(message.find("--port 需要 0 到 65535 之间的端口号"), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace lm
