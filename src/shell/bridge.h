#pragma once
// The loopback bridge: serves the compiled-in page on 127.0.0.1 only, runs commands posted
// to /api/invoke/<command> and streams events on /api/events. Every request must name the
// loopback host and port; command and event requests must carry the run's token; requests
// from another origin are refused.
#include <chrono>
#include <cstddef>
#include <memory>
#include <string>

#include "core/result.h"
#include "shell/command_runner.h"
#include "shell/event_hub.h"

namespace lm {

// Every request is read whole (head and body) before a worker sees it: within
// request_deadline (else 408 "请求超时"), with at most 32 KiB and 100 lines of headers (else
// 431 "请求头过大"), a body only by Content-Length (a Transfer-Encoding body gets 400
// "请求无效"). At most max_streams event streams are open at once (more get 429 "事件连接过多"),
// so commands are always answered.
struct BridgeOptions {
  int port = 0;                          // 0: any free port
  std::size_t max_body = 1024 * 1024;    // larger command bodies get 413
  std::chrono::milliseconds request_deadline{10000};
  std::size_t max_streams = 4;
};

class Bridge {
 public:
  // Binds 127.0.0.1 and serves on its own threads until stop(). runner and hub must outlive
  // the bridge. Fails with "无法监听 127.0.0.1:" + port.
  static Result<std::unique_ptr<Bridge>> start(CommandRunner& runner, std::shared_ptr<EventHub> hub,
                                               BridgeOptions options = {});
  // stop(), then joins.
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  int port() const;
  const std::string& token() const;
  // "http://127.0.0.1:PORT/?token=TOKEN"
  std::string url() const;

  // Ends the event streams and the server; idempotent. Commands still running finish first.
  void stop();

  struct Impl;

 private:
  explicit Bridge(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// 32 random bytes as 64 lower-case hex digits.
Result<std::string> new_bridge_token();
// Compares in time that depends only on the lengths.
bool same_token(const std::string& a, const std::string& b);
// The Content-Type of a page asset, from its extension.
std::string asset_content_type(const std::string& path);

}  // namespace lm
