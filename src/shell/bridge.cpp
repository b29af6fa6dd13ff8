/*
 * Serves the page, its commands and a live event stream to a browser on 127.0.0.1. An accepted
 * connection passes from httplib to the reception, which reads and judges the request and hands a
 * whole one to a worker; there httplib's routing runs it, with screen ahead of every handler.
 * Bridge::start prepares the token, the workers and routes, the reception and the socket in that
 * order, and starts the listening thread last. Stopping closes the event hub first, then ends the
 * stages in the direction a request travels, so that none hands work to one already gone.
 */
#include "shell/bridge.h"

#include <httplib.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>

#include "core/strict_json.h"
#include "core/text.h"
#include "platform/platform.h"
#include "platform/reception.h"
#include "shell/assets.h"
#include "shell/request_head.h"

namespace lm {
namespace {

// Whole requests run on this many workers; open event streams hold at most max_streams of
// them, so commands always find one.
constexpr std::size_t kHttpThreads = 16;
// httplib's own pool only hands each new connection to the reception.
constexpr std::size_t kAcceptThreads = 2;
// How long one write may wait for a client that does not read.
constexpr auto kWriteLimit = std::chrono::seconds(5);
// How often a quiet event stream is probed, so a vanished client is noticed.
constexpr auto kStreamPoll = std::chrono::milliseconds(500);
// Checked once per poll, so with a poll of 0.5 s a quiet stream carries a heartbeat roughly every
// 5 to 5.5 s.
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
    body["error"] = outcome.answer.error().text;
  }
  // A command that ran and failed still answers 200 with ok false; 404 and 400 are kept for calls
  // refused as unknown or badly formed.
  res.status = outcome.refusal == Refusal::UnknownCommand ? 404
               : outcome.refusal == Refusal::BadArguments ? 400
                                                          : 200;
  res.set_content(dump_compact(body), kJson);
}

// A request that the reception has read whole, answered on the connection it came from.
class WholeRequestStream final : public httplib::Stream {
 public:
  WholeRequestStream(platform::Socket socket, std::string request)
      : socket_(socket), request_(std::move(request)) {}

  // Looks at the stored bytes, not the socket, so httplib never waits for more input from the
  // client.
  bool is_readable() const override { return offset_ < request_.size(); }
  bool is_writable() const override { return platform::socket_writable(socket_, kWriteLimit); }
  ssize_t read(char* ptr, size_t size) override {
    // Becomes 0 once everything has been read, which httplib takes as the end of the stream.
    const std::size_t n = std::min(size, request_.size() - offset_);
    std::copy_n(request_.data() + offset_, n, ptr);
    offset_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    // All or nothing: a partial send counts as a failure, so httplib does not try to continue it.
    return platform::send_all(socket_, ptr, size, kWriteLimit) ? static_cast<ssize_t>(size) : -1;
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = platform::socket_peer(socket_, port);
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = platform::socket_local(socket_, port);
  }
  socket_t socket() const override { return static_cast<socket_t>(socket_); }

 private:
  platform::Socket socket_;
  std::string request_;
  std::size_t offset_ = 0;
};

// httplib reads a request on the thread that accepted it, for as long as the client takes;
// here a connection goes to the reception instead, and only a whole request reaches a worker.
class GuardedServer : public httplib::Server {
 public:
  // Must be set before listening starts, since process_and_close_socket calls it unconditionally;
  // start_reception does so.
  std::function<void(platform::Socket)> on_accept;

  void answer_whole(platform::Socket socket, std::string request) {
    WholeRequestStream stream(socket, std::move(request));
    bool closed = false;
    // One request per connection: the stream holds a single request, so keeping the connection
    // alive would leave nothing to read. For an event stream this call lasts, and holds its
    // worker, until the stream ends.
    process_request(stream, /*close_connection=*/true, closed, nullptr);
    platform::close_socket(socket);
  }

 private:
  bool process_and_close_socket(socket_t sock) override {
    // Despite the name of this override the socket stays open: it now belongs to the reception,
    // and answer_whole closes it after the answer.
    on_accept(static_cast<platform::Socket>(sock));
    return true;
  }
};

}  // namespace

// Handlers, callbacks and the listening thread keep a plain pointer to this object, so it must
// stay at one address and outlive them. That is why it lives behind a unique_ptr and its
// destructor shuts everything down.
struct Bridge::Impl {
  CommandRunner& runner;
  std::shared_ptr<EventHub> hub;
  BridgeOptions options;
  std::string token;
  int port = 0;
  GuardedServer server;
  std::unique_ptr<platform::Reception> reception;
  std::unique_ptr<httplib::ThreadPool> workers;
  std::atomic<std::size_t> open_streams{0};
  bool claimed = true;  // the listening socket is ours alone; set while binding, before the thread
  std::thread thread;
  bool down = false;  // shut_down() ran; only the stopping thread touches it
  std::mutex stop_mutex;
  bool stopped = false;  // guarded by stop_mutex

  Impl(CommandRunner& r, std::shared_ptr<EventHub> h, BridgeOptions o)
      : runner(r), hub(std::move(h)), options(o) {}
  // Also covers a start that failed halfway, which is why shut_down tests the thread, the
  // reception and the workers before using them.
  ~Impl() { shut_down(); }

  // Accepting ends first, then reading, then the workers finish what they hold.
  void shut_down() {
    if (down) return;
    down = true;
    server.stop();
    if (thread.joinable()) thread.join();
    // The reception enqueues into workers, so it has to be finished before they are shut down.
    if (reception) reception->stop();
    if (workers) workers->shutdown();
  }

  bool host_allowed(const httplib::Request& req) const {
    // A page under another host name that resolves to this machine still sends its own name here
    // and is refused.
    const std::string host = req.get_header_value("Host");
    const std::string port_text = std::to_string(port);
    return host == "127.0.0.1:" + port_text || host == "localhost:" + port_text;
  }

  bool origin_allowed(const httplib::Request& req) const {
    // Browsers leave Origin out of ordinary same-origin GETs, so its absence cannot be a reason to
    // refuse.
    if (!req.has_header("Origin")) return true;
    const std::string origin = req.get_header_value("Origin");
    const std::string port_text = std::to_string(port);
    return origin == "http://127.0.0.1:" + port_text || origin == "http://localhost:" + port_text;
  }

  bool token_ok(const httplib::Request& req) const {
    std::string given;
    // The header wins when both are given. The query form exists alongside it because a browser's
    // EventSource cannot send headers of its own.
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
    // Only the API asks for the token: a browser fetches the page's scripts and styles without it.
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
    // An empty or blank body means no arguments and reaches the command as an empty object.
    if (!trim(body).empty()) {
      auto parsed = parse_strict_json(body);
      if (!parsed) return answer_error(res, 400, parsed.error().text);
      args = std::move(*parsed);
    }
    answer_outcome(res, runner.call(name, std::move(args)));
  }

  void events(httplib::Response& res) {
    // fetch_add gives the count before this stream: with a maximum of 4 and four open, the fifth
    // sees 4 and is refused. Counting before testing keeps two simultaneous requests from both
    // taking the last place.
    if (open_streams.fetch_add(1) >= options.max_streams) {
      --open_streams;
      return answer_error(res, 429, "事件连接过多");
    }
    auto subscriber = hub->subscribe();
    res.set_header("Cache-Control", "no-store");
    // The provider runs many times after this function has returned and may be copied, so its
    // state is shared, not captured by value.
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
            // 9 is the length of the comment in bytes: seven characters and two newlines.
            return sink.write(": ready\n\n", 9);
          }
          auto frames = subscriber->take(kStreamPoll);
          // No result at all ends the stream, while an empty list is only a quiet poll.
          if (!frames) {
            sink.done();
            return true;
          }
          const auto now = std::chrono::steady_clock::now();
          if (frames->empty() && now - *last_write >= kHeartbeatEvery) frames->push_back(":\n\n");
          for (const auto& frame : *frames) {
            // Returning false makes httplib drop the connection, and the callback below then gives
            // the place back.
            if (!sink.write(frame.data(), frame.size())) return false;
            *last_write = now;
          }
          return true;
        },
        [this, subscriber](bool) {
          // httplib calls this once however the stream ended, so each subscription and each
          // counted place is released exactly once.
          hub->unsubscribe(subscriber);
          --open_streams;
        });
  }

  void asset(const httplib::Request& req, httplib::Response& res) {
    const std::string path = req.path == "/" ? "index.html" : req.path.substr(1);
    // Only the compiled-in table is searched, so no request path reaches the file system.
    const Asset* found = find_ui_asset(path);
    if (!found) return answer_error(res, 404, "找不到页面资源：" + lossy_utf8(path));
    res.set_header("Cache-Control", "no-store");
    res.set_header("X-Content-Type-Options", "nosniff");
    res.set_content(std::string(found->bytes), asset_content_type(path).c_str());
  }

  // Needs the workers that install_routes creates, because the handoff enqueues into them.
  Status start_reception() {
    // The same limits feed the byte cap and the judge, so the two cannot disagree about a
    // request's size.
    const RequestLimits limits{.max_body = options.max_body};
    auto started = platform::Reception::start({
        .deadline = options.request_deadline,
        .max_bytes = limits.max_head + limits.max_body,
        .judge = [limits](const std::string& bytes) { return judge_request(bytes, limits); },
        .late_answer = refusal_answer(408, "请求超时"),
        .handoff =
            [this](platform::Socket socket, std::string request) {
              workers->enqueue([this, socket, request = std::move(request)]() mutable {
                server.answer_whole(socket, std::move(request));
              });
            },
    });
    if (!started) return fail(started.error());
    reception = std::move(*started);
    server.on_accept = [this](platform::Socket socket) { reception->add(socket); };
    return {};
  }

  void install_routes() {
    workers = std::make_unique<httplib::ThreadPool>(kHttpThreads);
    server.new_task_queue = [] { return new httplib::ThreadPool(kAcceptThreads); };
    server.set_payload_max_length(options.max_body);
    server.set_pre_routing_handler([this](const auto& req, auto& res) { return screen(req, res); });
    server.Post(R"(/api/invoke/([^/]*))", [this](const auto& req, auto& res) { invoke(req, res); });
    server.Get("/api/events", [this](const auto&, auto& res) { events(res); });
    // httplib tries routes in the order they were added, so this catch-all has to follow the
    // events route.
    server.Get(R"(/.*)", [this](const auto& req, auto& res) { asset(req, res); });
    // Refusals that httplib makes itself (413, 404, 400) get the same body shape.
    server.set_error_handler([](const auto&, auto& res) {
      // httplib also comes here for error answers the handlers wrote themselves; those already
      // have a body and keep it.
      if (!res.body.empty()) return;
      answer_error(res, res.status, res.status == 413 ? "请求体过大" : "请求无效");
    });
    // The exception's text stays out of the answer.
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
  if (auto received = impl->start_reception(); !received) return fail(received.error());
  // httplib's own options would let another socket share the port and take the page's
  // requests, token included; the listening socket is bound only once it is ours alone.
  Impl* raw = impl.get();
  impl->server.set_socket_options([raw](socket_t socket) {
    // The call stands first so that it runs for each socket httplib tries, and a single failure
    // stays recorded.
    raw->claimed = platform::claim_listening_address(static_cast<platform::Socket>(socket)) && raw->claimed;
  });
  // Port 0 asks for any free port, and the chosen number goes into impl->port; a negative result
  // means that binding failed.
  const bool bound = options.port == 0 ? (impl->port = impl->server.bind_to_any_port("127.0.0.1")) > 0
                                       : impl->server.bind_to_port("127.0.0.1", options.port);
  if (!bound || !impl->claimed) return fail("无法监听 127.0.0.1:" + std::to_string(options.port));
  if (options.port != 0) impl->port = options.port;
  // Started only when the port is settled, because host_allowed and origin_allowed read it without
  // a lock.
  impl->thread = std::thread([raw] { raw->server.listen_after_bind(); });
  return std::unique_ptr<Bridge>(new Bridge(std::move(impl)));
}

Bridge::Bridge(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Bridge::~Bridge() { stop(); }

int Bridge::port() const { return impl_->port; }
const std::string& Bridge::token() const { return impl_->token; }
// The address carries the token, so whoever holds it can call the API.
std::string Bridge::url() const {
  return "http://127.0.0.1:" + std::to_string(impl_->port) + "/?token=" + impl_->token;
}

void Bridge::stop() {
  {
    std::lock_guard lock(impl_->stop_mutex);
    // A second caller returns at once, even while the first is still stopping.
    if (impl_->stopped) return;
    impl_->stopped = true;
  }
  // Has to come first: an open stream occupies a worker until its subscriber is closed, and
  // shut_down waits for the workers.
  impl_->hub->close();
  impl_->shut_down();
}

// 32 random bytes become 64 hex digits, for example 0xA7 gives "a7", which need no escaping in a
// URL.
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

// Looks at every byte without an early exit, so the time taken does not tell where two tokens
// first differ.
bool same_token(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i)
    diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The type has to be right because asset forbids sniffing, and a browser then rejects a script or
// style sheet under another type.
std::string asset_content_type(const std::string& path) {
  static const std::pair<const char*, const char*> types[] = {
      {"html", "text/html; charset=utf-8"}, {"js", "text/javascript; charset=utf-8"},
      {"mjs", "text/javascript; charset=utf-8"}, {"css", "text/css; charset=utf-8"},
      {"json", "application/json; charset=utf-8"}, {"svg", "image/svg+xml"},
      {"png", "image/png"}, {"jpg", "image/jpeg"}, {"jpeg", "image/jpeg"},
      {"ico", "image/x-icon"}, {"webp", "image/webp"}, {"woff2", "font/woff2"},
      {"woff", "font/woff"}, {"ttf", "font/ttf"}, {"txt", "text/plain; charset=utf-8"}};
  const auto dot = path.rfind('.');
  // Only the part after the last dot counts, in lower case: "app.min.JS" gives "js". A name
  // without a dot matches nothing and gets the general binary type.
  const std::string ext = dot == std::string::npos ? "" : ascii_lower(path.substr(dot + 1));
  for (const auto& [e, type] : types)
    if (ext == e) return type;
  return "application/octet-stream";
}

}  // namespace lm
