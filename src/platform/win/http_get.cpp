// The GET through WinHTTP in synchronous mode: one session, connection and request per call,
// closed in reverse order.
#include "platform/http_get.h"

#include <windows.h>
#include <winhttp.h>

#include <optional>
#include <string>

#include "platform/file.h"
#include "platform/win/wide.h"

namespace lm::platform {
namespace {

// Upper limit for one read, and so for the bytes between two progress reports.
constexpr DWORD kBufferBytes = 262144;
using Failed = std::unexpected<HttpFailure>;


// Owns one WinHTTP handle and closes it once, hence no copies. Locals are destroyed in reverse
// order of declaration, so declaring session, connection and request in that order closes the
// request first.
class Internet {
 public:
  explicit Internet(HINTERNET h) : h_(h) {}
  ~Internet() {
    if (h_) ::WinHttpCloseHandle(h_);
  }
  Internet(const Internet&) = delete;
  Internet& operator=(const Internet&) = delete;
  HINTERNET get() const { return h_; }
  explicit operator bool() const { return h_ != nullptr; }

 private:
  HINTERNET h_;
};

// Failures of the send that mean no connection was ever made.
bool connection_failed(DWORD code) {
  return code == ERROR_WINHTTP_CANNOT_CONNECT || code == ERROR_WINHTTP_NAME_NOT_RESOLVED ||
         code == ERROR_WINHTTP_SECURE_FAILURE || code == ERROR_WINHTTP_CONNECTION_ERROR;
}

// The number flag makes WinHTTP write a DWORD instead of text. Without a readable status the
// result is nullopt, which callers report as 0.
std::optional<DWORD> status_code(HINTERNET request) {
  DWORD status = 0;
  DWORD size = sizeof status;
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX,
                             &status, &size, WINHTTP_NO_HEADER_INDEX))
    return std::nullopt;
  return status;
}

// The announced length; 0 when there is none or it does not read as a number.
std::uint64_t content_length(HINTERNET request) {
  // The size is passed in bytes. A header too long for these 32 characters makes the query fail
  // and counts as no length.
  wchar_t text[32];
  DWORD size = sizeof text;
  if (!::WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                             WINHTTP_NO_HEADER_INDEX))
    return 0;
  std::uint64_t length = 0;
  for (const wchar_t* c = text; *c; ++c) {
    // The bound leaves room for one more digit: 1844674407370955160 times 10 plus 9 still fits in
    // 64 bits, so the next line cannot wrap around.
    if (*c < L'0' || *c > L'9' || length > (UINT64_MAX - 9) / 10) return 0;
    length = length * 10 + static_cast<std::uint64_t>(*c - L'0');
  }
  return length;
}

// Expects a request whose answer has arrived with status 200. The destination is created only
// here, so a refused answer never touches it. The received total is not compared with the
// announced length; both go back to the caller.
std::expected<HttpBody, HttpFailure> read_body(HINTERNET request, const std::string& dest, const HttpBytes& on_bytes) {
  const std::uint64_t length = content_length(request);
  auto file = File::create(dest);
  if (!file) return http_stopped(HttpStop::FileCreate, file.error().text);
  std::string buffer(kBufferBytes, '\0');
  std::uint64_t total = 0;
  for (;;) {
    DWORD got = 0;
    // A broken transfer reports how far it got. The status is a fixed 200 because no other answer
    // reaches this function.
    if (!::WinHttpReadData(request, buffer.data(), kBufferBytes, &got))
      return Failed(HttpFailure{HttpStop::Read, 200, {}, total, length});
    // A successful read of zero bytes marks the end of the body.
    if (got == 0) break;
    if (auto written = file->write_all(buffer.data(), got); !written)
      return http_stopped(HttpStop::FileWrite, written.error().text);
    total += got;
    // A length of 0 tells the callback that the total is unknown.
    if (on_bytes) on_bytes(total, length);
  }
  // Closing can still fail after all writes succeeded, and the download then counts as not
  // written.
  if (auto closed = file->close(); !closed) return http_stopped(HttpStop::FileWrite, closed.error().text);
  return HttpBody{total, length};
}

}  // namespace

// Each step that fails maps to its own HttpStop, so the caller can tell a missing connection from
// a bad answer or a disk error.
std::expected<HttpBody, HttpFailure> http_get_to_file(const HttpTarget& target, const std::string& dest,
                                                      const HttpBytes& on_bytes) {
  Internet session(::WinHttpOpen(L"Lumerra", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                 WINHTTP_NO_PROXY_BYPASS, 0));
  // The timeouts are in milliseconds: 10 s to resolve the name, 20 s to connect, 60 s to send and
  // 120 s to receive. They apply to single operations, so a long download that keeps moving is not
  // cut off.
  if (!session || !::WinHttpSetTimeouts(session.get(), 10000, 20000, 60000, 120000)) return http_stopped(HttpStop::Setup);
  // The defaults already refuse https to http and stop after 10 redirects; stated here so
  // that no system setting changes them.
  DWORD policy = WINHTTP_OPTION_REDIRECT_POLICY_DISALLOW_HTTPS_TO_HTTP;
  DWORD max_redirects = 10;
  ::WinHttpSetOption(session.get(), WINHTTP_OPTION_REDIRECT_POLICY, &policy, sizeof policy);
  ::WinHttpSetOption(session.get(), WINHTTP_OPTION_MAX_HTTP_AUTOMATIC_REDIRECTS, &max_redirects, sizeof max_redirects);

  // This only prepares a handle; the network is first used by the send, which is why connection
  // errors are sorted out there.
  Internet connection(::WinHttpConnect(session.get(), win::widen(target.host).c_str(), target.port, 0));
  if (!connection) return http_stopped(HttpStop::Connect);
  Internet request(::WinHttpOpenRequest(connection.get(), L"GET", win::widen(target.path).c_str(), nullptr,
                                        WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                        target.secure ? WINHTTP_FLAG_SECURE : 0));
  if (!request) return http_stopped(HttpStop::Request);
  if (!::WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0, 0))
    return http_stopped(connection_failed(::GetLastError()) ? HttpStop::Connect : HttpStop::Send);
  // Connection errors can also surface while waiting for the answer, so the same test is applied
  // again.
  if (!::WinHttpReceiveResponse(request.get(), nullptr)) {
    const DWORD code = ::GetLastError();
    // A redirect beyond the limit ends here, with the last answer's status still readable.
    if (code == ERROR_WINHTTP_REDIRECT_FAILED) {
      HttpFailure failure{HttpStop::Status, static_cast<long>(status_code(request.get()).value_or(0)), {}, 0, 0};
      return Failed(failure);
    }
    return http_stopped(connection_failed(code) ? HttpStop::Connect : HttpStop::NoResponse);
  }
  const auto status = status_code(request.get());
  // Only 200 is accepted; a 204 or 404 ends here with its number and no file is created.
  if (!status || *status != 200) {
    HttpFailure failure{HttpStop::Status, static_cast<long>(status.value_or(0)), {}, 0, 0};
    return Failed(failure);
  }
  return read_body(request.get(), dest, on_bytes);
}

}  // namespace lm::platform
