// The window mode where the page itself is the window (Windows, without a window toolkit):
// driven here in-process with the desktop handler faked, since no browser exists where tests
// run. The page is opened through a private forwarding file, and the program ends once its
// page has been gone for a few seconds.
#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <iostream>
#include <regex>
#include <thread>

#include "app/serve.h"
#include "platform/platform.h"
#include "support/testing.h"

namespace lm {
namespace {

// The tokened address inside the forwarding file the program wrote, once it is there.
std::optional<std::string> forwarded_address(const std::string& data_dir) {
  for (int i = 0; i < 200; ++i) {
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(data_dir, ec)) {
      const std::string name = entry.path().filename().string();
      if (!name.starts_with("open_")) continue;
      std::smatch found;
      const std::string html = testing::read_file(entry.path().string());
      if (std::regex_search(html, found, std::regex("location.replace\\(\"([^\"]+)\"\\)"))) return found[1].str();
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return std::nullopt;
}

// The run, in a process of its own: ending the program ends every child for good
// (end_all_children), which must not reach the other tests of this program. Answers the
// first thing that went wrong, or "" when all went as it should.
std::string page_window_run() {
  testing::TempDir appdata, bin;
  testing::ScopedEnv env("APPDATA", appdata.path());
  std::filesystem::create_symlink(testing::fake("fake_xdg_open.sh"), bin.file("xdg-open"));
  testing::ScopedEnv path("PATH", bin.path() + ":" + platform::env("PATH").value_or("/usr/bin:/bin"));
  testing::ScopedEnv log("LUMERRA_FAKE_DESKTOP_LOG", appdata.file("desktop.log"));

  auto ended = std::async(std::launch::async, [] {
    return run_serve({.open_browser = true, .page_is_the_window = true});
  });
  const auto address = forwarded_address(appdata.path() + "/Lumerra");
  if (!address) return "no forwarding file";
  // The handler got the forwarding file, never the token (it runs detached: wait for its line).
  std::string opened;
  for (int i = 0; i < 200 && opened.find('\n') == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    opened = testing::exists(appdata.file("desktop.log")) ? testing::read_file(appdata.file("desktop.log")) : "";
  }
  if (!opened.starts_with("xdg-open file://") || opened.find("token") != std::string::npos)
    return "the handler was given: " + opened;
  std::smatch parts;
  if (!std::regex_search(*address, parts, std::regex(":([0-9]+)/\\?token=([0-9a-f]+)")))
    return "no tokened address in the forwarding file: " + *address;
  // No page yet: the program waits for one.
  if (ended.wait_for(std::chrono::seconds(4)) != std::future_status::timeout) return "ended before any page came";

  // A page connects its event stream, then goes away (its window closed).
  httplib::Client page("127.0.0.1", std::stoi(parts[1].str()));
  page.Get(("/api/events?token=" + parts[2].str()).c_str(),
           [](const char*, std::size_t) { return false; });  // the first bytes, then hang up
  if (ended.wait_for(std::chrono::seconds(20)) != std::future_status::ready) return "still running after the page went";
  const int status = ended.get();
  return status == 0 ? "" : "exit status " + std::to_string(status);
}

TEST(PageWindow, ProgramEndsOnceItsPageIsGone) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        const std::string problem = page_window_run();
        std::cerr << (problem.empty() ? "page window: ok" : problem) << std::endl;
        std::exit(problem.empty() ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "page window: ok");
}

}  // namespace
}  // namespace lm
