// The Winsock reception: a whole request is handed on, a refused one answered, a slow one
// answered late, and sends reach the peer.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "platform/reception.h"

namespace lm::platform {
namespace {

// A listening socket on 127.0.0.1 and connections made to it: both ends, as the bridge has them.
class Loopback {
 public:
  Loopback() {
    WSADATA data{};
    ::WSAStartup(MAKEWORD(2, 2), &data);
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 8);
    // The address was bound with port 0, so the system chose the port; getsockname fetches it for
    // connect() to use.
    int len = sizeof addr_;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr_), &len);
  }
  ~Loopback() { ::closesocket(listener_); }
  // The client end and the accepted end.
  std::pair<SOCKET, SOCKET> connect() {
    SOCKET client = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ::connect(client, reinterpret_cast<sockaddr*>(&addr_), sizeof addr_);
    // One thread can play both ends: the backlog completes the client's connection before accept
    // is called. Neither socket is closed here; that is left to whoever receives the pair.
    SOCKET server = ::accept(listener_, nullptr, nullptr);
    return {client, server};
  }

 private:
  SOCKET listener_ = INVALID_SOCKET;
  sockaddr_in addr_{};
};

// Blocks until the peer closes or the read fails, so a matching answer also proves that the other
// end was closed.
std::string read_until_closed(SOCKET s) {
  std::string out;
  char buf[1024];
  int n;
  while ((n = ::recv(s, buf, sizeof buf, 0)) > 0) out.append(buf, n);
  return out;
}

// Carries one request from the handoff callback to the waiting test; the mutex guards the fields
// while the callback fills them.
struct Handed {
  std::mutex mutex;
  std::condition_variable ready;
  Socket socket = 0;
  std::string request;
  bool done = false;
};

TEST(WinReception, WholeRefusedAndLateRequests) {
  Loopback loop;
  Handed handed;
  ReceptionRules rules;
  rules.deadline = std::chrono::milliseconds(800);
  rules.late_answer = "late";
  // Judges the bytes gathered so far. "GET / HTTP/1.1\r\n" alone has no blank line and gets the
  // default judgement, which leaves the connection waiting; once "Host: x\r\n\r\n" has joined it,
  // the 27 bytes are whole.
  rules.judge = [](const std::string& bytes) {
    if (bytes.starts_with("BAD")) return Judgement{Judgement::Kind::Refused, "refused"};
    if (bytes.find("\r\n\r\n") != std::string::npos) return Judgement{Judgement::Kind::Whole, {}};
    return Judgement{};
  };
  rules.handoff = [&handed](Socket socket, std::string request) {
    std::lock_guard lock(handed.mutex);
    handed.socket = socket;
    handed.request = std::move(request);
    handed.done = true;
    handed.ready.notify_all();
  };
  auto reception = Reception::start(std::move(rules));
  ASSERT_TRUE(reception.has_value()) << reception.error().text;

  auto [client, server] = loop.connect();
  (*reception)->add(static_cast<Socket>(server));
  ::send(client, "GET / HTTP/1.1\r\n", 16, 0);
  ::send(client, "Host: x\r\n\r\n", 11, 0);
  {
    std::unique_lock lock(handed.mutex);
    // The done flag covers a handoff that happened before this wait began, whose notification
    // would otherwise be missed.
    ASSERT_TRUE(handed.ready.wait_for(lock, std::chrono::seconds(5), [&] { return handed.done; }));
  }
  EXPECT_EQ(handed.request, "GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  EXPECT_TRUE(socket_writable(handed.socket, std::chrono::milliseconds(1000)));
  int port = 0;
  EXPECT_EQ(socket_peer(handed.socket, port), "127.0.0.1");
  EXPECT_GT(port, 0);
  ASSERT_TRUE(send_all(handed.socket, "answer", 6, std::chrono::milliseconds(1000)));
  // After the handoff the socket is the test's to close; without this the read below would never
  // see the end.
  close_socket(handed.socket);
  EXPECT_EQ(read_until_closed(client), "answer");
  ::closesocket(client);

  auto [bad_client, bad_server] = loop.connect();
  (*reception)->add(static_cast<Socket>(bad_server));
  // The peer keeps its side open: one that hangs up before its request is whole is dropped.
  ::send(bad_client, "BAD", 3, 0);
  // The test never closes the server end here, so this returns only when the reception has
  // answered and closed it.
  EXPECT_EQ(read_until_closed(bad_client), "refused");
  ::closesocket(bad_client);

  auto [slow_client, slow_server] = loop.connect();
  (*reception)->add(static_cast<Socket>(slow_server));
  ::send(slow_client, "GET", 3, 0);
  // "GET" is neither refused nor whole, so it stays undecided until the 800 ms deadline brings the
  // late answer.
  EXPECT_EQ(read_until_closed(slow_client), "late");
  ::closesocket(slow_client);
  (*reception)->stop();
}

}  // namespace
}  // namespace lm::platform
