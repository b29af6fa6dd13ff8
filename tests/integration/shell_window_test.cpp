// The program in window mode under a private Xvfb server: the real window, the real page in
// WebKitGTK, driven from inside the page by the test-build script hook.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>
#include <thread>

#include "core/json.h"
#include "platform/process.h"
#include "support/program_run.h"
#include "support/testing.h"

namespace lm {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string kProgram = std::string(LUMERRA_BINARY_DIR) + "/lumerra";
const std::string kArtifacts = std::string(LUMERRA_BINARY_DIR) + "/window-artifacts";

// Builds configured without the window (-DLUMERRA_WINDOW=OFF) have nothing to show.
#ifdef LUMERRA_HAVE_WEBKIT
constexpr bool kWindowBuilt = true;
#else
constexpr bool kWindowBuilt = false;
#endif
#define SKIP_WITHOUT_WINDOW()                    \
  do {                                           \
    if (!kWindowBuilt) {                         \
      GTEST_SKIP() << "built without the window"; \
    }                                            \
  } while (false)

// Runs the program in window mode until it ends: its exit status (nothing when it could not
// start or did not end within a minute) and what it wrote to standard error.
std::pair<std::optional<platform::ExitStatus>, std::string> run_window_mode(const std::string& program) {
  testing::ProgramRun child(platform::Command{program, {}});
  if (!child.started()) return {std::nullopt, child.start_error()};
  std::string message = child.err_at_end(60s);
  return {child.wait_exit(0s), std::move(message)};
}

// A private X server for one test; DISPLAY points at it while the object lives.
class Xvfb {
 public:
  Xvfb() {
    server_ = std::make_unique<testing::ProgramRun>(
        platform::Command{"Xvfb", {"-displayfd", "1", "-screen", "0", "1440x960x24", "-nolisten", "tcp"}});
    if (!server_->started()) {
      error_ = "Xvfb: " + server_->start_error();
      return;
    }
    const std::string number = server_->next_line(60s).value_or("");
    if (number.empty()) {
      error_ = "Xvfb gave no display number";
      return;
    }
    display_ = ":" + number;
    env_.emplace("DISPLAY", display_);
  }
  const std::string& error() const { return error_; }
  const std::string& display() const { return display_; }

 private:
  std::unique_ptr<testing::ProgramRun> server_;
  std::string display_;
  std::string error_;
  std::optional<testing::ScopedEnv> env_;
  testing::ScopedEnv no_wayland_{"WAYLAND_DISPLAY", std::nullopt};
};

// The sanitizer options already set, plus the suppressions for the desktop libraries.
std::string with_suppressions(const char* variable, const std::string& file) {
  const char* given = std::getenv(variable);
  const std::string path = std::string(LUMERRA_TEST_FAKES_DIR) + "/../" + file;
  return (given && *given ? std::string(given) + ":" : "") + "suppressions=" + path;
}

// The sanitizer options already set, with dynamic TLS left unscanned: the toolkit's libraries
// are loaded at run time and keep thread-local data, and this sanitizer runtime misreads the
// C library's dynamic TLS blocks and crashes in its leak check at exit (a known runtime fault;
// heap, stacks and static TLS are still scanned).
std::string without_dynamic_tls_scan() {
  const char* given = std::getenv("ASAN_OPTIONS");
  return (given && *given ? std::string(given) + ":" : "") + "intercept_tls_get_addr=0";
}

// What a program that loads the toolkit needs from its environment here, while the object lives.
struct ToolkitEnv {
  testing::ScopedEnv asan{"ASAN_OPTIONS", without_dynamic_tls_scan()};
  testing::ScopedEnv lsan{"LSAN_OPTIONS", with_suppressions("LSAN_OPTIONS", "window_lsan.supp")};
  testing::ScopedEnv ubsan{"UBSAN_OPTIONS", with_suppressions("UBSAN_OPTIONS", "window_ubsan.supp")};
  testing::ScopedEnv settings{"GSETTINGS_BACKEND", "memory"};  // no session bus here
};

// The program in window mode with its own data folder, running the given page script.
class WindowProgram {
 public:
  explicit WindowProgram(const std::string& script) {
    testing::write_file(dir_.file("script.js"), script);
    testing::ScopedEnv appdata("APPDATA", dir_.path());
    testing::ScopedEnv script_env("LUMERRA_TEST_SCRIPT", dir_.file("script.js"));
    testing::ScopedEnv report_env("LUMERRA_TEST_REPORT", report_path());
    ToolkitEnv toolkit;
    child_ = std::make_unique<testing::ProgramRun>(platform::Command{kProgram, {}});
  }
  bool started() const { return child_->started(); }
  testing::ProgramRun& child() { return *child_; }
  std::string report_path() const { return dir_.file("report.txt"); }
  std::string report() const { return testing::exists(report_path()) ? testing::read_file(report_path()) : ""; }
  const std::string& appdata() const { return dir_.path(); }

  // Waits until the report holds the line start; answers the whole line, or nothing.
  std::optional<std::string> wait_for(const std::string& start, std::chrono::seconds limit = 120s) {
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline) {
      const std::string text = "\n" + report();
      if (const auto at = text.find("\n" + start); at != std::string::npos) {
        const auto end = text.find('\n', at + 1);
        if (end != std::string::npos) return text.substr(at + 1, end - at - 1);
      }
      if (!child_->running()) return std::nullopt;
      std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
  }

 private:
  testing::TempDir dir_;
  std::unique_ptr<testing::ProgramRun> child_;
};

// The screen as 8-bit grey levels, grabbed with ffmpeg's X11 input; also kept as a PNG.
std::string grab_screen(const std::string& display, const std::string& png) {
  testing::sh("mkdir -p " + testing::shq(kArtifacts));
  const std::string input = " -f x11grab -video_size 1440x960 -i " + testing::shq(display + "+0,0") + " -frames:v 1";
  testing::sh("ffmpeg -v error -y" + input + " " + testing::shq(png));
  return testing::sh_output("ffmpeg -v error -y" + input + " -f rawvideo -pix_fmt gray -");
}

TEST(NativeWindow, ShowsThePageAndCarriesCommandsAndEventsBothWays) {
  SKIP_WITHOUT_WINDOW();
  Xvfb x;
  ASSERT_TRUE(x.error().empty()) << x.error();
  // A server outside the program that would answer anyone; the page must never reach it.
  httplib::Server outside;
  std::atomic<int> outside_hits{0};
  outside.Get(".*", [&outside_hits](const httplib::Request&, httplib::Response& res) {
    ++outside_hits;
    res.set_header("Access-Control-Allow-Origin", "*");
    res.set_content("reached", "text/plain");
  });
  const int outside_port = outside.bind_to_any_port("127.0.0.1");
  ASSERT_GT(outside_port, 0);
  std::thread outside_thread([&outside] { outside.listen_after_bind(); });
  struct StopOutside {
    httplib::Server& server;
    std::thread& thread;
    ~StopOutside() {
      server.stop();
      thread.join();
    }
  } stop_outside{outside, outside_thread};

  std::string script = R"JS(
(async () => {
  const say = (t) => invoke('test_report', { text: t });
  try {
    const env = await invoke('get_env', {});
    await say('env ' + env.dataDir);
    await say('title ' + env.title);
    const seen = [];
    await listen('lm://test', (p) => seen.push(p.seq));
    await invoke('test_emit', { name: 'lm://test', count: 300 });
    await say('events-at-answer ' + seen.length);
    await say('events ' + seen.join(','));
    try { await invoke('no_such_command', {}); await say('unknown answered'); }
    catch (e) { await say('unknown ' + e.message); }
    try { await invoke('scan_dir', { path: 5 }); await say('badargs answered'); }
    catch (e) { await say('badargs ' + e.message); }
    const popup = window.open('lumerra://app/index.html');
    await say('popup ' + (popup === null));
    const outside = 'http://127.0.0.1:OUTSIDE_PORT/';
    let fetched = 'reached';
    try { await fetch(outside + 'fetch'); } catch (e) { fetched = 'blocked'; }
    await say('fetch ' + fetched);
    const img = new Image();
    img.src = outside + 'picture.png';
    document.body.appendChild(img);
    location.href = outside + 'page';
    await new Promise((r) => setTimeout(r, 1000));
    await say('location ' + location.href);
    await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));
    await say('doctitle ' + document.title);
  } catch (e) {
    await say('error ' + e.message);
  }
})();
)JS";
  script.replace(script.find("OUTSIDE_PORT"), 12, std::to_string(outside_port));
  WindowProgram program(script);
  ASSERT_TRUE(program.started());

  const auto doc_title = program.wait_for("doctitle ");
  ASSERT_TRUE(doc_title) << "page script did not finish; report:\n" << program.report();
  EXPECT_EQ(program.wait_for("env "), "env " + program.appdata() + "/Lumerra");
  const auto title = program.wait_for("title ");
  ASSERT_TRUE(title);
  EXPECT_EQ(*doc_title, "doctitle " + title->substr(6));  // the page takes the window's title
  EXPECT_NE(title->find("使用有问题请联系客服或观看视频教程"), std::string::npos) << *title;

  // Every event arrives, in emission order, before the command's own answer.
  std::string expected = "events ";
  for (int i = 0; i < 300; ++i) expected += (i ? "," : "") + std::to_string(i);
  EXPECT_EQ(program.wait_for("events "), expected);
  EXPECT_EQ(program.wait_for("events-at-answer "), "events-at-answer 300");

  EXPECT_EQ(program.wait_for("unknown "), "unknown 未知命令：no_such_command");
  EXPECT_EQ(program.wait_for("badargs "), "badargs 命令 scan_dir 的参数 path 应为文本");
  EXPECT_EQ(program.wait_for("popup "), "popup true");
  EXPECT_EQ(program.wait_for("location "), "location lumerra://app/index.html");
  // Nothing outside the executable is loaded: no fetch, no picture, no page.
  EXPECT_EQ(program.wait_for("fetch "), "fetch blocked");
  EXPECT_EQ(outside_hits.load(), 0);
  EXPECT_EQ(("\n" + program.report()).find("\nerror "), std::string::npos) << program.report();

  // The window has the page's inner size.
  const std::string tree = testing::sh_output("xwininfo -display " + testing::shq(x.display()) + " -root -tree");
  EXPECT_NE(tree.find("1340x860+"), std::string::npos) << tree;

  // The screen shows a rendered page: many grey levels, and the window area is not one colour.
  const std::string png = kArtifacts + "/window.png";
  const std::string grey = grab_screen(x.display(), png);
  ASSERT_EQ(grey.size(), 1440u * 960u) << "screen grab failed";
  std::set<unsigned char> levels;
  for (int y = 0; y < 860; y += 2)
    for (int xx = 0; xx < 1340; xx += 2) levels.insert(static_cast<unsigned char>(grey[y * 1440 + xx]));
  EXPECT_GE(levels.size(), 40u) << "the window looks blank; see " << png;

  // A stop request ends the program normally.
  ASSERT_TRUE(program.child().signal(SIGTERM));
  const auto status = program.child().wait_exit(60s);
  ASSERT_TRUE(status) << "still running after SIGTERM";
  EXPECT_EQ(status->code, 0);
}

// A script that starts the test job and then closes the window (or waits to be stopped).
// When it closes the window, a folder picker is open too: its waiting command must not keep
// the program alive.
std::string job_script(const std::string& marker, const std::string& mode, bool close_window) {
  return "(async () => {\n"
         "  const answer = await invoke('test_job', { marker: '" + marker + "', mode: '" + mode + "' });\n"
         "  await invoke('test_report', { text: 'job-answer ' + JSON.stringify(answer) });\n" +
         (close_window ? "  invoke('pick_folder', { title: 'x', initial: null });\n"
                         "  await new Promise((r) => setTimeout(r, 1000));\n"
                         "  await invoke('test_close', {});\n"
                       : "") +
         "})();\n";
}

std::string unique_marker() {
  return "299." + std::to_string(::getpid()) +
         std::to_string(Clock::now().time_since_epoch().count() % 1000000);
}

TEST(NativeWindow, ClosingTheWindowStopsTheJobAndWaitsForItsCleanUp) {
  SKIP_WITHOUT_WINDOW();
  Xvfb x;
  ASSERT_TRUE(x.error().empty()) << x.error();
  const std::string marker = unique_marker();
  WindowProgram program(job_script(marker, "obey", true));
  ASSERT_TRUE(program.started());
  EXPECT_EQ(program.wait_for("job-answer "), R"(job-answer {"ok":true,"message":"任务已启动"})")
      << program.report();
  const auto status = program.child().wait_exit(60s);
  ASSERT_TRUE(status) << "still running after the window was closed";
  EXPECT_EQ(status->code, 0);
  // The program waited for the job's clean-up, and the job's child did not outlive it.
  EXPECT_NE(program.report().find("job wound down"), std::string::npos) << program.report();
  EXPECT_EQ(testing::wait_for_processes_with(marker, 0), 0);
}

TEST(NativeWindow, AJobThatIgnoresTheStopDoesNotKeepTheProgramOrItsChildAlive) {
  SKIP_WITHOUT_WINDOW();
  Xvfb x;
  ASSERT_TRUE(x.error().empty()) << x.error();
  const std::string marker = unique_marker();
  WindowProgram program(job_script(marker, "ignore", false));
  ASSERT_TRUE(program.started());
  ASSERT_TRUE(program.wait_for("job-answer ")) << program.report();
  ASSERT_TRUE(program.wait_for("job started")) << program.report();  // its child runs now
  ASSERT_EQ(testing::count_processes_with(marker), 1);
  const auto stopped_at = Clock::now();
  ASSERT_TRUE(program.child().signal(SIGTERM));
  const auto status = program.child().wait_exit(60s);
  ASSERT_TRUE(status) << "still running after SIGTERM";
  EXPECT_EQ(status->code, 0);
  EXPECT_GE(Clock::now() - stopped_at, 4s);  // it did give the job its few seconds
  // The kernel delivers the death signal to the child a moment later.
  EXPECT_EQ(testing::wait_for_processes_with(marker, 0), 0);
  EXPECT_EQ(program.report().find("job wound down"), std::string::npos);
}

TEST(NativeWindow, WithoutADisplayTheProgramSaysWhyAndFails) {
  testing::TempDir appdata;
  testing::ScopedEnv env("APPDATA", appdata.path());
  testing::ScopedEnv no_x("DISPLAY", std::nullopt);
  testing::ScopedEnv no_wayland("WAYLAND_DISPLAY", std::nullopt);
  const auto [status, message] = run_window_mode(kProgram);
  ASSERT_TRUE(status) << message;
  EXPECT_EQ(status->code, 1);
  EXPECT_EQ(message.rfind("Lumerra 启动失败: ", 0), 0u) << message;
  if (kWindowBuilt) {
    EXPECT_NE(message.find("DISPLAY"), std::string::npos) << message;
  }
}

// Without a window the bridge loads the toolkit for the folder picker alone, and a picker left
// open does not keep the program from ending.
TEST(NativeWindow, TheBridgeShowsAFolderPickerAndEndsWhileItIsOpen) {
  SKIP_WITHOUT_WINDOW();
  Xvfb x;
  ASSERT_TRUE(x.error().empty()) << x.error();
  testing::TempDir appdata;
  testing::ScopedEnv env("APPDATA", appdata.path());
  std::unique_ptr<testing::ProgramRun> child;
  {
    ToolkitEnv toolkit;
    child = std::make_unique<testing::ProgramRun>(platform::Command{kProgram, {"--serve", "--no-browser"}});
    ASSERT_TRUE(child->started()) << child->start_error();
  }
  const auto address = testing::read_serve_address(*child);
  ASSERT_TRUE(address) << "the first line is not http://127.0.0.1:PORT/?token=TOKEN";
  const int port = address->port;
  const std::string token = address->token;

  std::optional<int> answer_status;
  std::string answer_body;
  std::thread asker([&] {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(120, 0);
    auto res = client.Post("/api/invoke/pick_folder", {{"X-Lumerra-Token", token}},
                           R"({"title":"选择图片目录","initial":null})", "application/json");
    if (res) {
      answer_status = res->status;
      answer_body = res->body;
    }
  });
  struct Join {
    std::thread& thread;
    ~Join() {
      if (thread.joinable()) thread.join();
    }
  } join{asker};

  // The picker shows on the display under its title.
  bool shown = false;
  for (auto deadline = Clock::now() + 60s; !shown && Clock::now() < deadline; std::this_thread::sleep_for(100ms))
    shown = testing::sh_output("xwininfo -display " + testing::shq(x.display()) + " -root -tree")
                .find("\"选择图片目录\"") != std::string::npos;
  ASSERT_TRUE(shown) << "no folder picker appeared";

  ASSERT_TRUE(child->signal(SIGTERM));
  const auto status = child->wait_exit(30s);
  ASSERT_TRUE(status) << "still running after SIGTERM with a picker open";
  asker.join();
  EXPECT_EQ(status->code, 0) << child->err();
  ASSERT_EQ(answer_status, 200);
  const Json answer = Json::parse(answer_body);
  EXPECT_EQ(answer["ok"], true);
  EXPECT_TRUE(answer["value"].is_null()) << answer_body;
}

// The toolkit module is taken only from beside the program; a missing or stale one is named.
TEST(NativeWindow, AMissingOrStaleToolkitModuleIsNamedAtStart) {
  SKIP_WITHOUT_WINDOW();
  testing::TempDir dir;
  const std::string program = dir.file("lumerra");
  testing::sh("cp " + testing::shq(kProgram) + " " + testing::shq(program));
  const std::string module = dir.file("lumerra-gtk.so");
  struct Case {
    const char* name;
    std::string make_module;  // shell command; empty: no module at all
    const char* reason;
  } cases[] = {
      {"missing", "", "cannot open shared object file"},
      {"not a module", "echo text > " + testing::shq(module), "lumerra-gtk.so"},
      {"stale", "echo 'int lumerra_toolkit_v0(void) { return 0; }' | cc -shared -fPIC -x c -o " + testing::shq(module) + " -",
       "undefined symbol: lumerra_toolkit_v1"},
  };
  testing::TempDir appdata;
  testing::ScopedEnv env("APPDATA", appdata.path());
  testing::ScopedEnv display("DISPLAY", ":0");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.make_module.empty()) {
      ASSERT_EQ(testing::sh(c.make_module), 0);
    }
    const auto [status, message] = run_window_mode(program);
    ASSERT_TRUE(status) << message;
    EXPECT_EQ(status->code, 1);
    EXPECT_EQ(message.rfind("Lumerra 启动失败: 无法加载窗口组件：", 0), 0u) << message;
    EXPECT_NE(message.find(c.reason), std::string::npos) << message;
  }
}

}  // namespace
}  // namespace lm
