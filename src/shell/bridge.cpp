#include "shell/bridge.h"

#include <httplib.h>

#include <algorithm>
#include <thread>

#include "core/strict_json.h"
#include "core/text.h"
#include "platform/platform.h"
#include "shell/assets.h"

namespace lm {
namespace {

// httplib's own pool serves requests; every open event stream holds one of its threads.
constexpr std::size_t kHttpThreads = 16;
// How often a quiet event stream is probed, so a vanished client is noticed.
constexpr auto kStreamPoll = std::chrono::milliseconds(500);
constexpr auto kHeartbeatEvery = std::chrono::seconds(5);

const char* kJson = "application/json; charset=utf-8";

void answer_error(httplib::Response& res, int status, const std::string& error) {
  res.status = status;
  OJson body;
  body["ok"] = false;
  body["error"] = error;
  res.set_content(dump_compact(body), kJson);
}

void answer_outcome(httplib::Response& res, const Outcome& outcome) {
  OJson body;
  if (outcome.answer) {
    body["ok"] = true;
    body["value"] = *outcome.answer;
  } else {
    body["ok"] = false;
    body["error"] = outcome.answer.error();
  }
  res.status = outcome.refusal == Refusal::UnknownCommand ? 404
               : outcome.refusal == Refusal::BadArguments ? 400
                                                          : 200;
  res.set_content(dump_compact(body), kJson);
}

}  // namespace

struct Bridge::Impl {
  CommandRunner& runner;
  std::shared_ptr<EventHub> hub;
  BridgeOptions options;
  std::string token;
  int port = 0;
  httplib::Server server;
  std::thread thread;
  std::mutex stop_mutex;
  bool stopped = false;  // guarded by stop_mutex

  Impl(CommandRunner& r, std::shared_ptr<EventHub> h, BridgeOptions o)
      : runner(r), hub(std::move(h)), options(o) {}

  bool host_allowed(const httplib::Request& req) const {
    const std::string host = req.get_header_value("Host");
    const std::string port_text = std::to_string(port);
    return host == "127.0.0.1:" + port_text || host == "localhost:" + port_text;
  }

  bool origin_allowed(const httplib::Request& req) const {
    if (!req.has_header("Origin")) return true;
    const std::string origin = req.get_header_value("Origin");
    const std::string port_text = std::to_string(port);
    return origin == "http://127.0.0.1:" + port_text || origin == "http://localhost:" + port_text;
  }

  bool token_ok(const httplib::Request& req) const {
    std::string given;
    if (req.has_header("X-Lumerra-Token"))
      given = req.get_header_value("X-Lumerra-Token");
    else if (req.has_param("token"))
      given = req.get_param_value("token");
    return !given.empty() && same_token(given, token);
  }

  // Checks every request before routing, so no handler ever sees a refused one.
  httplib::Server::HandlerResponse screen(const httplib::Request& req, httplib::Response& res) {
    if (!host_allowed(req)) {
      answer_error(res, 403, "禁止访问：主机名不符");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (!origin_allowed(req)) {
      answer_error(res, 403, "禁止跨域访问");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (starts_with(req.path, "/api/") && !token_ok(req)) {
      answer_error(res, 401, "未授权");
      return httplib::Server::HandlerResponse::Handled;
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

  void invoke(const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    const std::string_view body = req.body;
    Json args = Json::object();
    if (!trim(body).empty()) {
      auto parsed = parse_strict_json(body);
      if (!parsed) return answer_error(res, 400, parsed.error());
      args = std::move(*parsed);
    }
    answer_outcome(res, runner.call(name, std::move(args)));
  }

  void events(httplib::Response& res) {
    auto subscriber = hub->subscribe();
    res.set_header("Cache-Control", "no-store");
    auto last_write = std::make_shared<std::chrono::steady_clock::time_point>();
    auto greeted = std::make_shared<bool>(false);
    // Exactly this type: cpp-httplib exempts it from compression, and a compressed event
    // stream never reaches the browser's EventSource.
    res.set_chunked_content_provider(
        "text/event-stream",
        [subscriber, last_write, greeted](std::size_t, httplib::DataSink& sink) {
          // A comment first, so a client knows the stream is subscribed.
          if (!*greeted) {
            *greeted = true;
            *last_write = std::chrono::steady_clock::now();
            return sink.write(": ready\n\n", 9);
          }
          auto frames = subscriber->take(kStreamPoll);
          if (!frames) {
            sink.done();
            return true;
          }
          const auto now = std::chrono::steady_clock::now();
          if (frames->empty() && now - *last_write >= kHeartbeatEvery) frames->push_back(":\n\n");
          for (const auto& frame : *frames) {
            if (!sink.write(frame.data(), frame.size())) return false;
            *last_write = now;
          }
          return true;
        },
        [hub = hub, subscriber](bool) { hub->unsubscribe(subscriber); });
  }

  void asset(const httplib::Request& req, httplib::Response& res) {
    const std::string path = req.path == "/" ? "index.html" : req.path.substr(1);
    const Asset* found = find_ui_asset(path);
    if (!found) return answer_error(res, 404, "找不到页面资源：" + lossy_utf8(path));
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(std::string(found->bytes), asset_content_type(path).c_str());
  }

  void install_routes() {
    server.new_task_queue = [] { return new httplib::ThreadPool(kHttpThreads); };
    server.set_payload_max_length(options.max_body);
    server.set_pre_routing_handler([this](const auto& req, auto& res) { return screen(req, res); });
    server.Post(R"(/api/invoke/([^/]*))", [this](const auto& req, auto& res) { invoke(req, res); });
    server.Get("/api/events", [this](const auto&, auto& res) { events(res); });
    server.Get(R"(/.*)", [this](const auto& req, auto& res) { asset(req, res); });
    // Refusals that httplib makes itself (413, 404, 400) get the same body shape.
    server.set_error_handler([](const auto&, auto& res) {
      if (!res.body.empty()) return;
      answer_error(res, res.status, res.status == 413 ? "请求体过大" : "请求无效");
    });
    server.set_exception_handler([](const auto&, auto& res, std::exception_ptr) {
      answer_error(res, 500, "内部错误");
    });
  }
};

Result<std::unique_ptr<Bridge>> Bridge::start(CommandRunner& runner, std::shared_ptr<EventHub> hub,
                                              BridgeOptions options) {
  auto token = new_bridge_token();
  if (!token) return fail(token.error());
  auto impl = std::make_unique<Impl>(runner, std::move(hub), options);
  impl->token = std::move(*token);
  impl->install_routes();
  const bool bound = options.port == 0 ? (impl->port = impl->server.bind_to_any_port("127.0.0.1")) > 0
                                       : impl->server.bind_to_port("127.0.0.1", options.port);
  if (!bound) return fail("无法监听 127.0.0.1:" + std::to_string(options.port));
  if (options.port != 0) impl->port = options.port;
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->server.listen_after_bind(); });
  return std::unique_ptr<Bridge>(new Bridge(std::move(impl)));
}

Bridge::Bridge(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Bridge::~Bridge() { stop(); }

int Bridge::port() const { return impl_->port; }
const std::string& Bridge::token() const { return impl_->token; }
std::string Bridge::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

void Bridge::stop() {
  {
    std::lock_guard lock(impl_->stop_mutex);
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  impl_->hub->close();
  impl_->server.stop();
  if (impl_->thread.joinable()) impl_->thread.join();
}

Result<std::string> new_bridge_token() {
  auto bytes = platform::random_bytes(32);
  if (!bytes) return fail(bytes.error());
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : *bytes) {
    out += hex[c >> 4];
    out += hex[c & 15];
  }
  return out;
}

bool same_token(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string asset_content_type(const std::string& path) {
  static const std::pair<const char*, const char*> types[] = {
      {"html", "text/html; charset=utf-8"}, {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"}, {"css", "text/css; charset=utf-8"},
      {"json", "application/json; charset=utf-8"}, {"svg", "image/svg+xml"},
      {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"},
      {"ico", "image/x-icon"}, {"webp", "image/webp"}, {"woff2", "font/woff2"},
      {"woff", "font/woff"}, {"ttf", "font/ttf"}, {"txt", "text/plain; charset=utf-8"}};
  const auto dot = path.rfind('.');
  const std::string ext = dot == std::string::npos ? "" : ascii_lower(path.substr(dot + 1));
  for (const auto& [e, type] : types)
    if (ext == e) return type;
  return "application/octet-stream";
}

}  // namespace lm
