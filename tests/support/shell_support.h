#pragma once
// The loopback bridge running in-process over the program's real command table, with a
// client that talks to it over real HTTP on 127.0.0.1.
#include <httplib.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <memory>
#include <string>

#include "core/app_state.h"
#include "core/json.h"
#include "shell/bridge.h"
#include "shell/commands.h"
#include "support/testing.h"

namespace lm::testing {

// The desktop launchers pointed at the fakes, which log to a file of their own.
struct FakeDesktop {
  TempDir dir;
  ScopedEnv log_env{"LUMERRA_FAKE_DESKTOP_LOG", dir.file("desktop.log")};
  DesktopTools tools{fake("fake_gdbus.sh"), fake("fake_xdg_open.sh")};

  std::string log_path() const { return dir.file("desktop.log"); }
  // Waits until the log holds at least `lines` lines (detached launches finish later).
  std::string wait_for_log(std::size_t lines, std::chrono::milliseconds limit = std::chrono::seconds(10)) const;
};

struct HttpAnswer {
  int status = 0;  // 0 when the request failed
  std::string content_type;
  std::string body;
  Json json() const;  // discarded value when the body is not JSON
};

// The error text of a {"ok":false,"error":...} answer; "<not an error>" otherwise.
std::string json_error(const HttpAnswer& answer);
// The value of a {"ok":true,"value":...} answer with status 200 (a test failure otherwise).
Json json_value(const HttpAnswer& answer);

class BridgeHarness;

// An event-stream client on its own thread that keeps everything it receives.
class EventStream {
 public:
  EventStream(BridgeHarness& harness, std::string path);
  ~EventStream();
  EventStream(const EventStream&) = delete;
  EventStream& operator=(const EventStream&) = delete;

  // Waits until the received text holds `part`; false when the stream ended or time ran out.
  bool wait_for(const std::string& part, std::chrono::seconds limit = std::chrono::seconds(20));
  bool wait_ended(std::chrono::seconds limit = std::chrono::seconds(20));
  // The client hangs up when the next chunk arrives.
  void disconnect();
  // The client hangs up now.
  void close();
  std::string text();

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::string text_;   // guarded by mutex_
  bool quit_ = false;  // guarded by mutex_
  bool ended_ = false; // guarded by mutex_
  std::unique_ptr<httplib::Client> client_;
  std::thread thread_;
};

class BridgeHarness {
 public:
  explicit BridgeHarness(BridgeOptions options = {});
  ~BridgeHarness();

  // POST /api/invoke/<command> with the right token and Host.
  HttpAnswer invoke(const std::string& command, const std::string& body);
  // A raw request with the given extra headers (Host and token are what the caller says).
  HttpAnswer request(const std::string& method, const std::string& path, const httplib::Headers& headers,
                     const std::string& body = "");
  std::string host() const;  // "127.0.0.1:PORT"

  TempDir appdata;
  ScopedEnv appdata_env{"APPDATA", appdata.path()};
  FakeDesktop desktop;
  AppState state;
  Backend backend;
  HardwareCache hardware;
  std::shared_ptr<EventHub> hub = std::make_shared<EventHub>();
  // The delay the last exit request named, in milliseconds; -1 while none came.
  std::atomic<long long> exit_delay_ms{-1};
  ShellContext shell{state, backend, hardware, hub, desktop.tools,
                     [this](std::chrono::milliseconds delay) { exit_delay_ms = delay.count(); }};
  CommandTable table;
  std::unique_ptr<CommandRunner> runner;
  std::unique_ptr<Bridge> bridge;
};

}  // namespace lm::testing
