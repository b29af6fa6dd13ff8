#pragma once
// One plain HTTP or HTTPS GET into a file, through the system's own client (libcurl on
// Linux, WinHTTP on Windows). The caller parses the address and turns a failure into its
// words; this side only says where the exchange stopped.
#include <cstdint>
#include <expected>
#include <functional>
#include <string>

namespace lm::platform {

struct HttpTarget {
  std::string host;        // as written in the address
  std::uint16_t port = 0;
  std::string path;        // from the first "/" (query included)
  bool secure = false;     // https
};

// Where a failed GET stopped.
enum class HttpStop {
  Setup,       // the client could not be set up
  Connect,     // no connection (refused, name not resolved, TLS refused)
  Request,     // the request could not be made
  Send,        // the request could not be sent
  NoResponse,  // the server took the request and gave no answer
  Status,      // an answer other than 200: `status` (0 when it could not be read)
  FileCreate,  // the destination could not be created: `detail` is the system's text
  FileWrite,   // writing the destination failed: `detail` is the system's text
  Read,        // the body broke off after `received` of `length` bytes
};

struct HttpFailure {
  HttpStop stop = HttpStop::Setup;
  long status = 0;
  std::string detail;
  std::uint64_t received = 0;
  std::uint64_t length = 0;  // announced Content-Length; 0 when none
};

// A failure that stopped at `stop`, with the system's or the file's text when there is one.
inline std::unexpected<HttpFailure> http_stopped(HttpStop stop, std::string detail = {}) {
  HttpFailure failure;
  failure.stop = stop;
  failure.detail = std::move(detail);
  return std::unexpected(std::move(failure));
}

struct HttpBody {
  std::uint64_t received = 0;
  std::uint64_t length = 0;  // announced Content-Length; 0 when none
};

// Called after every write with the running total and the announced length (0: none).
using HttpBytes = std::function<void(std::uint64_t received, std::uint64_t length)>;

// GETs the target with the user agent "Lumerra"; time-outs: 10 s to resolve the name, 20-30 s
// to connect, and a transfer that stalls for 120 s ends. Redirects are followed up to 10
// times, never from https to http; only a final 200 counts. The destination is created (or
// emptied) once that answer has come, so an error status never reaches it, and it exists
// after a success even for an empty body. The body goes straight to the file through one
// reused buffer. Blocks the calling thread; thread-safe.
std::expected<HttpBody, HttpFailure> http_get_to_file(const HttpTarget& target, const std::string& dest,
                                                      const HttpBytes& on_bytes);

}  // namespace lm::platform
