// The WinHTTP GET against a real HTTP server on 127.0.0.1 (cpp-httplib in this process).
#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "platform/http_get.h"
#include "windows/win_support.h"

namespace lm::platform {
namespace {

// Downloads through http_get_to_file from a server living in the same process, so replies and
// failures are real HTTP traffic but repeatable. SetUp registers the handlers, binds a free port
// and serves from a background thread; the tests then compare the returned counts or stop reason
// with what landed in the temporary folder. TearDown must stop the server before joining, because
// the thread leaves its loop only after a stop. The last test runs a second server of its own,
// just to obtain a port where nothing listens.
class WinHttpGet : public ::testing::Test {
 protected:
  void SetUp() override {
    server_.Get("/file", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(3000, 'a'), "application/octet-stream");
    });
    server_.Get("/agent", [](const httplib::Request& req, httplib::Response& res) {
      // The target is echoed with its query still encoded, so the %20 a test sends must come back
      // as %20, not as a space.
      res.set_content(req.get_header_value("User-Agent") + "|" + req.target, "text/plain");
    });
    server_.Get("/missing", [](const httplib::Request&, httplib::Response& res) { res.status = 404; });
    server_.Get("/redirect", [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/file"); });
    server_.Get("/empty", [](const httplib::Request&, httplib::Response& res) { res.set_content("", "text/plain"); });
    // Announces 2000 bytes, sends 1000, then drops the connection.
    server_.Get("/short", [](const httplib::Request&, httplib::Response& res) {
      res.set_content_provider(2000, "application/octet-stream",
                               [](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                                 // The first call, at offset 0, sends 1000 bytes; the next comes
                                 // at offset 1000, where false abandons the body with half of it
                                 // unsent.
                                 if (offset > 0) return false;
                                 const std::string body(1000, 'b');
                                 sink.write(body.data(), body.size());
                                 return true;
                               });
    });
    // Bound here rather than in the thread, so port_ is set before a test reads it.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // Bound and listening already: connections wait in the backlog until the loop runs.
  }
  void TearDown() override {
    server_.stop();
    thread_.join();
  }
  HttpTarget target(const std::string& path) const { return {"127.0.0.1", static_cast<std::uint16_t>(port_), path, false}; }

  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
  wintest::TempFolder folder_;
};

TEST_F(WinHttpGet, BodiesLandInTheFile) {
  const struct {
    std::string path, body;
  } cases[] = {{"/file", std::string(3000, 'a')}, {"/redirect", std::string(3000, 'a')}, {"/agent?q=1&r=%20", "Lumerra|/agent?q=1&r=%20"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const std::string dest = folder_.file("下载 '1'.7z");
    // The old content is longer than each body: if the download overwrote without truncating, 2000
    // of the 5000 x's would remain after a 3000-byte body.
    ASSERT_TRUE(wintest::write_bytes(dest, std::string(5000, 'x')));
    std::uint64_t last = 0;
    const auto body = http_get_to_file(target(c.path), dest, [&](std::uint64_t total, std::uint64_t) { last = total; });
    ASSERT_TRUE(body.has_value()) << static_cast<int>(body.error().stop);
    EXPECT_EQ(body->received, c.body.size());
    // Progress reports running totals, not increments, so the last one must equal the whole body.
    EXPECT_EQ(last, c.body.size());
    EXPECT_EQ(wintest::read_bytes(dest), c.body);
  }
}

TEST_F(WinHttpGet, WhereFailuresStop) {
  const std::string dest = folder_.file("never");
  const auto missing = http_get_to_file(target("/missing"), dest, nullptr);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().stop, HttpStop::Status);
  EXPECT_EQ(missing.error().status, 404);
  // A 404 must not create the file. This check has to precede the requests below, which reuse the
  // same path.
  EXPECT_EQ(wintest::read_bytes(dest), "<unreadable>");

  const auto empty = http_get_to_file(target("/empty"), dest, nullptr);
  ASSERT_TRUE(empty.has_value());
  EXPECT_EQ(empty->received, 0u);

  // Cut short: either the read fails part-way or the body ends early; both tell how far.
  const auto cut = http_get_to_file(target("/short"), dest, nullptr);
  if (cut.has_value()) {
    // With 2000 bytes announced and 1000 sent, a result that counts as success must still show the
    // shortfall.
    EXPECT_LT(cut->received, cut->length);
  } else {
    EXPECT_EQ(cut.error().stop, HttpStop::Read);
    EXPECT_EQ(cut.error().length, 2000u);
  }

  // The parent folders do not exist, so the failure lies in creating the file although the server
  // would answer.
  const auto no_folder = http_get_to_file(target("/file"), folder_.file("无\\此\\out"), nullptr);
  ASSERT_FALSE(no_folder.has_value());
  EXPECT_EQ(no_folder.error().stop, HttpStop::FileCreate);
  EXPECT_FALSE(no_folder.error().detail.empty());
}

TEST_F(WinHttpGet, NobodyListening) {
  // Bound once, served, then stopped: nothing listens on its port any more.
  httplib::Server closed;
  const int port = closed.bind_to_any_port("127.0.0.1");
  std::thread loop([&] { closed.listen_after_bind(); });
  while (!closed.is_running()) std::this_thread::yield();
  // Stopped only once the loop runs, since an earlier stop might not end it and the join would
  // hang.
  closed.stop();
  loop.join();
  const auto refused = http_get_to_file({"127.0.0.1", static_cast<std::uint16_t>(port), "/x", false},
                                        folder_.file("out"), nullptr);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().stop, HttpStop::Connect);
}

}  // namespace
}  // namespace lm::platform
