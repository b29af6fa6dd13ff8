// The bridge against clients that do not play by the rules, over real sockets on 127.0.0.1:
// slow and endless request heads, header floods, bodies of unknown length, and more event
// streams than a page opens. Each test opens a bounded number of connections and ends
// within seconds.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/shell_support.h"

namespace lm {
namespace {

using namespace std::chrono_literals;
using testing::BridgeHarness;
using testing::EventStream;

// One TCP connection written to byte by byte as an attacker likes.
class RawClient {
 public:
  explicit RawClient(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<uint16_t>(port));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  ~RawClient() { ::close(fd_); }
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return connected_; }
  // False once the server has closed or reset the connection.
  bool send(const std::string& bytes) {
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (n <= 0) return false;
      done += static_cast<std::size_t>(n);
    }
    return true;
  }
  // What the server sent until it closed the connection; nothing when it still had not
  // closed it after `limit`.
  std::optional<std::string> read_to_close(std::chrono::milliseconds limit) {
    std::string out;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char buf[4096];
      const ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) return out;
      out.append(buf, static_cast<std::size_t>(n));
    }
  }

 private:
  int fd_;
  bool connected_ = false;
};

std::string head_start(const BridgeHarness& h, const std::string& request_line = "GET / HTTP/1.1") {
  return request_line + "\r\nHost: " + h.host() + "\r\n";
}

// More slow clients than the bridge has workers, each sending one header line now and then
// and never finishing: a command is answered at once all the same, and each slow client is
// sent away when its time is up.
TEST(BridgeLimits, SlowRequestHeadsNeverDelayACommand) {
  BridgeHarness h({.request_deadline = 8s});
  std::vector<std::unique_ptr<RawClient>> slow;
  for (int i = 0; i < 24; ++i) {
    slow.push_back(std::make_unique<RawClient>(h.bridge->port()));
    ASSERT_TRUE(slow.back()->connected());
    ASSERT_TRUE(slow.back()->send(head_start(h)));
  }
  for (int round = 0; round < 3; ++round) {
    std::this_thread::sleep_for(200ms);
    for (auto& client : slow) ASSERT_TRUE(client->send("X-Trickle: " + std::to_string(round) + "\r\n"));
  }
  const auto asked = std::chrono::steady_clock::now();
  EXPECT_TRUE(testing::json_value(h.invoke("cancel_job", "{}")).is_boolean());
  // Answered while every slow client is still being read, not after their 8 s deadline.
  EXPECT_LT(std::chrono::steady_clock::now() - asked, 5s);
  for (auto& client : slow) {
    const auto answer = client->read_to_close(10s);
    ASSERT_TRUE(answer) << "a slow client was kept past its time";
    EXPECT_EQ(answer->rfind("HTTP/1.1 408 ", 0), 0u) << *answer;
    EXPECT_NE(answer->find(R"({"ok":false,"error":"请求超时"})"), std::string::npos) << *answer;
  }
}

// Megabytes of headers, or a great many short ones: refused as soon as the limit is passed,
// long before the flood ends.
TEST(BridgeLimits, HeaderFloodsAreRefusedEarly) {
  BridgeHarness h;
  {
    RawClient flood(h.bridge->port());
    ASSERT_TRUE(flood.send(head_start(h)));
    const std::string block = "X-Flood: " + std::string(990, 'a') + "\r\n";
    std::size_t sent = 0;
    while (sent < 30u * 1024 * 1024 && flood.send(block)) sent += block.size();
    EXPECT_LT(sent, 30u * 1024 * 1024) << "the whole flood was taken";
    const auto answer = flood.read_to_close(5s);
    ASSERT_TRUE(answer);
    // The refusal may be lost when the connection is reset under the flood; closing counts.
    if (!answer->empty()) {
      EXPECT_EQ(answer->rfind("HTTP/1.1 431 ", 0), 0u) << *answer;
    }
  }
  {
    RawClient many(h.bridge->port());
    std::string head = head_start(h);
    for (int i = 0; i < 150; ++i) head += "X-" + std::to_string(i) + ": 1\r\n";
    ASSERT_TRUE(many.send(head + "\r\n"));
    const auto answer = many.read_to_close(5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->rfind("HTTP/1.1 431 ", 0), 0u) << *answer;
    EXPECT_NE(answer->find(R"({"ok":false,"error":"请求头过大"})"), std::string::npos);
  }
  // A page request of ordinary size is still served.
  EXPECT_EQ(h.request("GET", "/", {}).status, 200);
}

// A command body of unknown length (chunked) would skip the size check: it is refused and
// the command never runs, whatever its size; a declared length over the limit is refused
// before the body is sent.
TEST(BridgeLimits, BodiesWithoutALengthOrOverTheLimitAreRefused) {
  BridgeHarness h;
  const std::string config = h.appdata.file("Lumerra/lumerra.json");
  const std::string post = head_start(h, "POST /api/invoke/save_config HTTP/1.1") +
                           "X-Lumerra-Token: " + h.bridge->token() + "\r\nContent-Type: application/json\r\n";
  const std::string json = R"({"cfg":{"from":"attacker"}})";
  for (const std::size_t padding : {std::size_t{0}, std::size_t{3} * 1024 * 1024}) {
    SCOPED_TRACE(padding);
    RawClient client(h.bridge->port());
    std::string chunked = post + "Transfer-Encoding: chunked\r\n\r\n";
    const std::string body = json + std::string(padding, ' ');
    char size[32];
    std::snprintf(size, sizeof size, "%zx\r\n", body.size());
    chunked += size + body + "\r\n0\r\n\r\n";
    client.send(chunked);  // the server may hang up before all of it is taken
    const auto answer = client.read_to_close(5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->rfind("HTTP/1.1 400 ", 0), 0u) << answer->substr(0, 200);
    EXPECT_NE(answer->find(R"({"ok":false,"error":"请求无效"})"), std::string::npos);
  }
  {
    RawClient client(h.bridge->port());
    ASSERT_TRUE(client.send(post + "Content-Length: " + std::to_string(64 * 1024 * 1024) + "\r\n\r\n"));
    const auto answer = client.read_to_close(5s);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->rfind("HTTP/1.1 413 ", 0), 0u) << *answer;
    EXPECT_NE(answer->find(R"({"ok":false,"error":"请求体过大"})"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(config));
  // The same command with its length declared is carried out.
  EXPECT_TRUE(testing::json_value(h.invoke("save_config", json)).is_string());
  EXPECT_TRUE(std::filesystem::exists(config));
}

// A page opens one event stream; more than a few are refused, so open streams never take
// the workers that commands need.
TEST(BridgeLimits, EventStreamsAreCappedAndCommandsStillAnswered) {
  BridgeHarness h({.max_streams = 3});
  const std::string path = "/api/events?token=" + h.bridge->token();
  std::vector<std::unique_ptr<EventStream>> streams;
  for (int i = 0; i < 3; ++i) {
    streams.push_back(std::make_unique<EventStream>(h, path));
    ASSERT_TRUE(streams.back()->wait_for(": ready\n\n"));
  }
  const auto refused = h.request("GET", path, {});
  EXPECT_EQ(refused.status, 429);
  EXPECT_EQ(testing::json_error(refused), "事件连接过多");
  for (int i = 0; i < 20; ++i) EXPECT_TRUE(testing::json_value(h.invoke("cancel_job", "{}")).is_boolean());
  // A stream that ends frees its place.
  streams.back()->close();
  streams.pop_back();
  bool reopened = false;
  for (int i = 0; i < 100 && !reopened; ++i) {
    std::this_thread::sleep_for(50ms);
    reopened = h.hub->subscriber_count() == 2u;
  }
  ASSERT_TRUE(reopened);
  EventStream again(h, path);
  EXPECT_TRUE(again.wait_for(": ready\n\n"));
}

}  // namespace
}  // namespace lm
