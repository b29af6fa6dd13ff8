/*
 * Drives the bridge over real HTTP and watches what comes back. BridgeHarness starts a bridge over
 * a command runner and sends it single requests, whose answers the JSON helpers unpack;
 * EventStream keeps one long GET open on its own thread and collects its text under a mutex for
 * the waiting methods. The log wait polls a file instead, as there is nothing to notify it.
 */
#include "support/shell_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "media/tools.h"

namespace lm::testing {

std::string FakeDesktop::wait_for_log(std::size_t lines, std::chrono::milliseconds limit) const {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    const std::string text = read_file(log_path());
    // Counting newlines leaves out a last line still being written. At the deadline the text read
    // so far is returned, so the caller must check it.
    if (static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) >= lines ||
        std::chrono::steady_clock::now() >= deadline)
      return text;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

Json HttpAnswer::json() const { return Json::parse(body, nullptr, false); }

std::string json_error(const HttpAnswer& answer) {
  const Json body = answer.json();
  // A missing "ok" counts as true here, so only an explicit false is taken as an error.
  return body.is_object() && body.value("ok", true) == false ? body.value("error", "") : "<not an error>";
}

Json json_value(const HttpAnswer& answer) {
  const Json body = answer.json();
  // These checks record a failure but don't stop the function, so the return below must cope with
  // a body that is not an object.
  EXPECT_EQ(answer.status, 200) << answer.body;
  EXPECT_TRUE(body.is_object() && body.value("ok", false)) << answer.body;
  return body.is_object() && body.contains("value") ? body["value"] : Json();
}

EventStream::EventStream(BridgeHarness& h, std::string path)
    : client_(std::make_unique<httplib::Client>("127.0.0.1", h.bridge->port())) {
  client_->set_read_timeout(std::chrono::seconds(60));
  // Host and path are captured by value because the thread outlives the constructor's arguments.
  thread_ = std::thread([this, host = h.host(), path = std::move(path)] {
    client_->Get(path, {{"Host", host}}, [this](const char* data, std::size_t size) {
      std::lock_guard lock(mutex_);
      text_.append(data, size);
      cv_.notify_all();
      // Returning false makes httplib abandon the request, which ends the thread's Get.
      return !quit_;
    });
    // Reached after a failed connection too, so waiting callers are woken in either case.
    std::lock_guard lock(mutex_);
    ended_ = true;
    cv_.notify_all();
  });
}

EventStream::~EventStream() {
  close();
  thread_.join();
}

// The flag alone takes effect only when more data arrives; stop() also breaks a read that is
// blocked on a silent stream.
void EventStream::close() {
  disconnect();
  client_->stop();
}

bool EventStream::wait_for(const std::string& part, std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  cv_.wait_for(lock, limit, [&] { return text_.find(part) != std::string::npos || ended_; });
  // The text is searched again instead of trusting the wake-up, since the stream may have ended
  // with or without the part.
  return text_.find(part) != std::string::npos;
}

bool EventStream::wait_ended(std::chrono::seconds limit) {
  std::unique_lock lock(mutex_);
  return cv_.wait_for(lock, limit, [&] { return ended_; });
}

void EventStream::disconnect() {
  std::lock_guard lock(mutex_);
  quit_ = true;
}

std::string EventStream::text() {
  std::lock_guard lock(mutex_);
  return text_;
}

// The order follows the dependencies: commands are registered, the runner is built over the table,
// and the bridge starts over the runner.
BridgeHarness::BridgeHarness(BridgeOptions options) : backend(locate_tools()) {
  register_commands(table, shell);
  runner = std::make_unique<CommandRunner>(table);
  auto started = Bridge::start(*runner, hub, options);
  if (!started) throw std::runtime_error(started.error().text);
  bridge = std::move(*started);
}

// The bridge stops first so that no new command arrives over HTTP while running work is cancelled
// and given up to 10 seconds to finish.
BridgeHarness::~BridgeHarness() {
  bridge->stop();
  state.request_cancel();
  state.wait_idle(std::chrono::seconds(10));
}

std::string BridgeHarness::host() const { return "127.0.0.1:" + std::to_string(bridge->port()); }

HttpAnswer BridgeHarness::invoke(const std::string& command, const std::string& body) {
  return request("POST", "/api/invoke/" + command, {{"X-Lumerra-Token", bridge->token()}}, body);
}

HttpAnswer BridgeHarness::request(const std::string& method, const std::string& path,
                                  const httplib::Headers& headers, const std::string& body) {
  httplib::Client client("127.0.0.1", bridge->port());
  client.set_read_timeout(std::chrono::seconds(30));
  httplib::Headers all = headers;
  // A Host given by the caller is kept, which lets a test send a wrong one.
  if (all.find("Host") == all.end()) all.emplace("Host", host());
  HttpAnswer out;
  if (method == "POST") {
    httplib::Result res = client.Post(path, all, body, "application/json");
    if (!res) return out;
    out.body = res->body;
    out.status = res->status;
    out.content_type = res->get_header_value("Content-Type");
    return out;
  }
  // A GET that should have been refused may open an endless event stream: give up after a
  // while, so the test fails instead of waiting for ever.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // The deadline is checked only as data arrives; a silent connection ends by the 30 s read
  // timeout. Either way the request counts as failed, and a default answer replaces the partial
  // body.
  httplib::Result res = client.Get(path, all, [&](const char* data, std::size_t size) {
    out.body.append(data, size);
    return std::chrono::steady_clock::now() < deadline;
  });
  if (!res) return HttpAnswer{};
  out.status = res->status;
  out.content_type = res->get_header_value("Content-Type");
  return out;
}

}  // namespace lm::testing
