#include "app/serve.h"

#include <chrono>
#include <condition_variable>
#include <iostream>
#include <mutex>
#include <optional>

#include "app/browser_page.h"
#include "app/job_wind_down.h"
#include "core/app_state.h"
#include "core/paths.h"
#include "core/text.h"
#include "media/backend.h"
#include "media/tools.h"
#include "platform/app_window.h"
#include "platform/platform.h"
#include "platform/signals.h"
#include "shell/bridge.h"
#include "shell/command_runner.h"
#include "shell/commands.h"
#include "shell/desktop.h"

namespace lm {
namespace {

// A deadline after which the program ends, set by a command (self-update).
class ExitRequest {
 public:
  void after(std::chrono::milliseconds delay) {
    std::lock_guard lock(mutex_);
    const auto at = std::chrono::steady_clock::now() + delay;
    if (!deadline_ || at < *deadline_) deadline_ = at;
  }
  bool due() const {
    std::lock_guard lock(mutex_);
    return deadline_ && std::chrono::steady_clock::now() >= *deadline_;
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::chrono::steady_clock::time_point> deadline_;  // guarded by mutex_
};

// The browser gets the address of a private forwarding file: the tokened address on its
// command line would be readable by every user.
Result<BrowserPage> open_browser(const std::string& url) {
  auto page = BrowserPage::write(url);
  if (!page) return page;
  if (auto opened = platform::open_page_window(page->address(), join_path(local_dir(), "edge")); !opened)
    return fail(opened.error());
  return page;
}

// When the page is the window: closing it ends its event stream, and a reload opens a new one
// within a moment, so the program ends only once no page has been connected for a while.
class PageWatch {
 public:
  static constexpr auto kGrace = std::chrono::seconds(3);

  bool gone(std::size_t open_pages) {
    const auto now = std::chrono::steady_clock::now();
    if (open_pages > 0) {
      seen_ = true;
      empty_ = false;
      return false;
    }
    if (!seen_) return false;
    if (!empty_) {
      empty_ = true;
      empty_since_ = now;
    }
    return now - empty_since_ >= kGrace;
  }

 private:
  bool seen_ = false;
  // A plain time point beside its flag: an optional here trips g++ 12's -O2 warning about
  // reading it uninitialised, which fails the release build.
  bool empty_ = false;
  std::chrono::steady_clock::time_point empty_since_{};
};

// Everything one bridge run owns, built in start-up order and torn down in reverse.
int serve_until_stopped(const ServeOptions& options) {
  platform::StopSignals signals;  // before any thread starts, so every thread inherits it
  // Before the job slot: the job thread uses it, and the slot's end waits for that thread.
  HardwareCache hardware;
  AppState state;
  Backend backend(locate_tools());
  auto hub = std::make_shared<EventHub>();
  ExitRequest exit_request;
  ShellContext shell{state, backend, hardware, hub, {}, [&exit_request](auto delay) { exit_request.after(delay); }};
  CommandTable table;
  register_commands(table, shell);
  CommandRunner runner(table);
  auto bridge = Bridge::start(runner, hub, {.port = options.port});
  if (!bridge) {
    std::cerr << "Lumerra: " << bridge.error().text << "\n";
    return 1;
  }
  if (!options.page_is_the_window) std::cout << (*bridge)->url() << std::endl;
  std::optional<BrowserPage> browser_page;
  if (options.open_browser) {
    auto opened = open_browser((*bridge)->url());
    if (opened) {
      browser_page.emplace(std::move(*opened));
    } else if (options.page_is_the_window) {
      // No window can be shown: as when the native window cannot open.
      std::cerr << "Lumerra 启动失败: " << opened.error().text << std::endl;
      return 1;
    } else {
      std::cerr << "打不开浏览器：" << opened.error().text << "\n";
    }
  }
  PageWatch page_watch;
  while (!signals.wait(std::chrono::milliseconds(200)) && !exit_request.due()) {
    if (options.page_is_the_window && page_watch.gone(hub->subscriber_count())) break;
  }
  // A folder picker still open would hold its request, and the bridge waits for every request.
  end_folder_pickers();
  // A job still running is told to stop and gets a few seconds to remove its temporary
  // folder and children before the program ends.
  const bool job_ended = wind_down_job(state);
  browser_page.reset();
  (*bridge)->stop();
  if (!job_ended) exit_now(0);
  return 0;
}

}  // namespace

std::optional<ServeOptions> read_serve_options(const std::vector<std::string>& args, std::string& error) {
  ServeOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--no-browser") {
      options.open_browser = false;
    } else if (args[i] == "--port") {
      const auto port = i + 1 < args.size() ? parse_u32(args[i + 1]) : std::nullopt;
      if (!port || *port > 65535) {
        error = "--port 需要 0 到 65535 之间的端口号";
        return std::nullopt;
      }
      options.port = static_cast<int>(*port);
      ++i;
    }
  }
  return options;
}

int run_serve(const ServeOptions& options) { return serve_until_stopped(options); }

}  // namespace lm
