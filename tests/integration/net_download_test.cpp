// The download client against a real HTTP server on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "net/download.h"
#include "support/net_support.h"
#include "support/testing.h"

namespace lm {
namespace {

using testing::LocalServer;

// Drives download_file against a LocalServer whose routes cover plain, redirected, unannounced,
// truncated, empty and failing answers. Each test checks the returned error text, the bytes in the
// destination file and the calls made to the progress callback, which receives the total so far,
// whether a length was announced, and that length. Routes are registered in SetUp before the
// server starts. Two cases need a peer that LocalServer cannot play: a port with no listener, and
// a raw socket that hangs up without an answer.
constexpr std::size_t kMiB = 1048576;

// Content that depends on the position, so a lost, repeated or swapped block changes the
// comparison. Byte 1 is 131 and byte 7 is (917 + 0 + 1) & 0xff = 150. Without the i / 7 term the
// sequence would repeat every 256 bytes and a block missing at that distance could go unnoticed.
std::string pattern(std::size_t n) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + i / 7) & 0xff);
  return s;
}

class NetDownload : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = server_.server();
    server_.serve("/file", pattern(1000));
    server_.serve("/big", pattern(3 * kMiB));
    server_.serve("/half", pattern(kMiB / 2));
    server_.serve("/empty", "");
    // No length: the body ends when the server closes the connection.
    // (The server closes the connection when the provider declines to go on.)
    s.Get("/nolength", [](const httplib::Request&, httplib::Response& res) {
      // Returning true makes the server ask again, now with offset 1000, and that second call
      // answers false. The client sees 1000 bytes and then the end of the connection.
      res.set_content_provider("application/octet-stream",
                               [](std::size_t offset, httplib::DataSink& sink) {
                                 if (offset > 0) return false;
                                 const std::string body = pattern(1000);
                                 sink.write(body.data(), body.size());
                                 return true;
                               });
    });
    s.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    s.Get("/redirect",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/file"); });
    s.Get("/loop",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    // Announces 2000 bytes, sends 1000, then drops the connection.
    s.Get("/short", [](const httplib::Request&, httplib::Response& res) {
      // Here the length is announced, so the same early end leaves the client 1000 bytes short of
      // 2000 and must be reported as an error.
      res.set_content_provider(2000, "application/octet-stream",
                               [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 if (offset > 0) return false;
                                 const std::string body = pattern(1000);
                                 sink.write(body.data(), body.size());
                                 return true;
                               });
    });
    s.Get("/agent", [](const httplib::Request& req, httplib::Response& res) {
      // target is the request line's path as it was sent, not decoded, so the echo shows whether
      // the query and its %20 arrive unchanged.
      res.set_content(req.get_header_value("User-Agent") + "|" + req.target, "text/plain");
    });
    server_.start();
  }

  LocalServer server_;
  testing::TempDir dir_;
};

TEST_F(NetDownload, SuccessfulBodiesLandInTheFile) {
  const std::tuple<std::string, std::string> cases[] = {
      {"/file", pattern(1000)},
      {"/nolength", pattern(1000)},
      {"/redirect", pattern(1000)},
      {"/agent?q=1&r=%20", "Lumerra|/agent?q=1&r=%20"},
  };
  for (const auto& [path, body] : cases) {
    SCOPED_TRACE(path);
    const std::string dest = dir_.file("out");
    // 5000 bytes is longer than any body in the table, so a file that was overwritten but not cut
    // would keep a tail of x.
    testing::write_file(dest, std::string(5000, 'x'));  // truncated, not appended to
    std::vector<std::tuple<std::uint64_t, bool, std::uint64_t>> calls;
    const auto done = download_file(
        server_.url(path), dest,
        [&](std::uint64_t t, bool has, std::uint64_t len) { calls.emplace_back(t, has, len); });
    ASSERT_TRUE(done.has_value()) << done.error().text;
    EXPECT_EQ(testing::read_file(dest), body);
    // Below one MiB only the final call is made; it knows whether a length was announced.
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(std::get<0>(calls[0]), body.size());
    // Only /nolength comes without a length. The callback then gets false and a length of 0, while
    // the total still counts the 1000 bytes received.
    const bool announced = path != "/nolength";
    EXPECT_EQ(std::get<1>(calls[0]), announced);
    EXPECT_EQ(std::get<2>(calls[0]), announced ? body.size() : 0u);
  }
}

TEST_F(NetDownload, FailuresGiveTheirTexts) {
  LocalServer closed;  // bound once, then stopped: nothing listens on its port any more
  closed.start();
  const std::string dead = closed.url("/x");
  closed.server().stop();

  // The redirect loop ends with the 302 itself as the error, so the client stops following at some
  // point. The last three addresses are rejected for their form: a scheme other than http or
  // https, no scheme, and no host.
  const std::tuple<std::string, std::string> cases[] = {
      {server_.url("/missing"), "下载服务器返回 HTTP 404"},
      {server_.url("/loop"), "下载服务器返回 HTTP 302"},
      {server_.url("/short"), "下载不完整（1000/2000 字节）"},
      {server_.url("/empty"), "下载内容为空"},
      {"ftp://127.0.0.1/x", "下载地址只支持 http/https"},
      {"127.0.0.1/x", "下载地址格式不对"},
      {"http:///x", "下载地址里没有主机名"},
  };
  for (const auto& [url, error] : cases) {
    SCOPED_TRACE(url);
    int calls = 0;
    const auto done = download_file(url, dir_.file("out"), [&](auto, auto, auto) { ++calls; });
    ASSERT_FALSE(done.has_value());
    EXPECT_EQ(done.error().text, error);
    // The final progress call belongs to success only: /short delivers 1000 bytes and still
    // reports nothing.
    EXPECT_EQ(calls, 0);
  }
  // Gives the stopped server a moment to let go of its port before the connection attempt.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  // A null callback is allowed and simply means no progress reports.
  const auto refused = download_file(dead, dir_.file("out"), nullptr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text, "无法连接下载服务器");
}

// A peer that takes the connection, reads the request and hangs up without answering.
TEST_F(NetDownload, ServerThatNeverAnswers) {
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  // The port stays 0, so the system picks a free one, and getsockname below writes it back into
  // addr for the URL.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Listening starts before the download, so the connection is queued even if the peer thread has
  // not reached accept yet.
  ASSERT_EQ(::listen(listener, 1), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::thread peer([listener] {
    const int conn = ::accept(listener, nullptr, nullptr);
    if (conn < 0) return;
    // The request is read before closing because closing a socket with unread data makes TCP reset
    // the connection, which is a different failure from a clean end without an answer.
    char buf[4096];
    (void)::read(conn, buf, sizeof buf);
    ::close(conn);
  });
  const auto done = download_file("http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/x",
                                  dir_.file("out"), nullptr);
  // Joined before the listener closes, since the thread uses that descriptor, and before the first
  // ASSERT, since returning with a joinable thread would end the process through std::terminate.
  peer.join();
  ::close(listener);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().text, "下载服务器没有响应");
}

TEST_F(NetDownload, ErrorStatusNeverReachesTheFile) {
  const std::string dest = dir_.file("never");
  ASSERT_FALSE(download_file(server_.url("/missing"), dest, nullptr).has_value());
  // The destination must not even be created for an error status, so a caller never finds an error
  // page or an empty file there.
  EXPECT_FALSE(testing::exists(dest));
}

TEST_F(NetDownload, DestinationThatCannotBeCreated) {
  // Missing parent folders are not created by the download; preparing them is up to the caller.
  const auto done = download_file(server_.url("/file"), dir_.file("no/such/folder/out"), nullptr);
  ASSERT_FALSE(done.has_value());
  EXPECT_TRUE(done.error().text.starts_with("无法写入临时文件：")) << done.error().text;
  EXPECT_GT(done.error().text.size(), std::string("无法写入临时文件：").size());
}

TEST_F(NetDownload, LargeBodyReportsAboutOncePerMebibyte) {
  const std::string dest = dir_.file("big");
  std::vector<std::uint64_t> totals;
  const auto done =
      download_file(server_.url("/big"), dest, [&](std::uint64_t t, bool has, std::uint64_t len) {
        EXPECT_TRUE(has);
        EXPECT_EQ(len, 3 * kMiB);
        totals.push_back(t);
      });
  ASSERT_TRUE(done.has_value()) << done.error().text;
  EXPECT_EQ(testing::read_file(dest), pattern(3 * kMiB));
  // Reports at (about) 1, 2 and maybe 3 MiB, then the final total once more.
  ASSERT_GE(totals.size(), 3u);
  // The upper limit allows for chunk boundaries. If the reports fall exactly on 1, 2 and 3 MiB,
  // the final call makes four. If they overshoot a little, the third step lies beyond the end of
  // the body and only three remain.
  ASSERT_LE(totals.size(), 4u);
  EXPECT_EQ(totals.back(), 3 * kMiB);
  EXPECT_GE(totals[0], kMiB);
  EXPECT_LT(totals[0], 2 * kMiB);
  // The last entry is left out because the final total may follow a regular report at any
  // distance, even zero.
  for (std::size_t i = 1; i + 1 < totals.size(); ++i) EXPECT_GE(totals[i] - totals[i - 1], kMiB);
  EXPECT_LE(totals[totals.size() - 2], totals.back());
}

}  // namespace
}  // namespace lm
