// The GET through libcurl.
#include "platform/http_get.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>

#include "platform/file.h"

namespace lm::platform {
namespace {

// Size of libcurl's receive buffer, 256 KiB. It is a long because curl_easy_setopt is variadic and
// reads numeric options as long.
constexpr long kBufferBytes = 262144;

using Failed = std::unexpected<HttpFailure>;


bool global_init() {
  // curl_global_init is not thread-safe on its own; every caller goes through this once.
  static std::once_flag once;
  // Static so that later callers see the first call's result; a failed initialisation is not tried
  // again.
  static CURLcode code = CURLE_OK;
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return code == CURLE_OK;
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct UrlDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};

// State of one transfer, shared with libcurl's write callback.
struct Transfer {
  CURL* easy = nullptr;
  const std::string* dest = nullptr;
  const HttpBytes* on_bytes = nullptr;
  // Empty until the first body bytes of a 200 response, so a refused request never creates or
  // empties the destination.
  std::optional<File> file;
  // 0 until a response code has been read.
  long status = 0;
  std::optional<HttpFailure> file_error;  // why the callback stopped the transfer
  std::uint64_t total = 0;
  std::uint64_t length = 0;  // 0: none announced
};

// libcurl answers -1 when the server announced no length; t.length then keeps its 0.
void read_length(Transfer& t) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0)
    t.length = static_cast<std::uint64_t>(length);
}

bool open_dest(Transfer& t) {
  auto created = File::create(*t.dest);
  if (!created) {
    t.file_error = HttpFailure{HttpStop::FileCreate, 0, created.error().text, 0, 0};
    return false;
  }
  t.file = std::move(*created);
  return true;
}

// Returning anything but the number of bytes offered makes libcurl end the transfer with a write
// error. The reason is left in t, in status or file_error, where http_get_to_file looks for it.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (!t.file) {
    // The first body bytes of the final response: only a 200 may reach the file.
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &t.status);
    if (t.status != 200) return 0;
    read_length(t);
    if (!open_dest(t)) return 0;
  }
  if (auto written = t.file->write_all(data, bytes); !written) {
    t.file_error = HttpFailure{HttpStop::FileWrite, 0, written.error().text, 0, 0};
    return 0;
  }
  t.total += bytes;
  // Reports the running total, not this block's size, and the callback may be empty.
  if (*t.on_bytes) (*t.on_bytes)(t.total, t.length);
  return bytes;
}

// Failures before any response arrived, by how far the exchange got.
HttpStop before_response(CURL* h, CURLcode code) {
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return HttpStop::Request;
    // TLS failures come after the TCP connection is up, so the connect time below would not class
    // them as Connect; they are picked out by code first.
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return HttpStop::Connect;
    default:
      break;
  }
  curl_off_t connected = 0;
  // A connect time of 0 means no connection was completed, as with a failed name lookup or a
  // refused port.
  if (curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connected) != CURLE_OK || connected <= 0)
    return HttpStop::Connect;
  if (code == CURLE_SEND_ERROR) return HttpStop::Send;
  return HttpStop::NoResponse;
}

std::unique_ptr<CURLU, UrlDeleter> build_address(const HttpTarget& target) {
  // libcurl never sees a raw address text: each parsed field is handed over on its own, so
  // both sides agree on which host is contacted.
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return nullptr;
  // "/a?b=1" is split into path "/a" and query "b=1". Without a question mark q is npos, so substr
  // keeps the whole path and no query is set.
  const std::size_t q = target.path.find('?');
  const std::string path = target.path.substr(0, q);
  const std::string port = std::to_string(target.port);
  // Flags of 0 mean libcurl does not percent-encode the parts, so the path and query must arrive
  // already encoded.
  bool ok = curl_url_set(handle.get(), CURLUPART_SCHEME, target.secure ? "https" : "http", 0) == CURLUE_OK &&
            curl_url_set(handle.get(), CURLUPART_HOST, target.host.c_str(), 0) == CURLUE_OK &&
            curl_url_set(handle.get(), CURLUPART_PORT, port.c_str(), 0) == CURLUE_OK &&
            curl_url_set(handle.get(), CURLUPART_PATH, path.c_str(), 0) == CURLUE_OK;
  if (ok && q != std::string::npos)
    ok = curl_url_set(handle.get(), CURLUPART_QUERY, target.path.substr(q + 1).c_str(), 0) == CURLUE_OK;
  if (!ok) return nullptr;
  return handle;
}

bool set_options(CURL* h, CURLU* address, bool secure, Transfer& t) {
  // The chain stops at the first refused option, so no transfer starts with only part of these
  // limits in force. The low-speed pair ends a transfer that stays below 1 byte per second for 120
  // seconds, and NOSIGNAL keeps libcurl's timeouts from using signals, which matters in a threaded
  // program.
  return curl_easy_setopt(h, CURLOPT_CURLU, address) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
         // Once on https, a redirect may not drop to plain http.
         curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, secure ? "https" : "http,https") == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_USERAGENT, "Lumerra") == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, 30L) == CURLE_OK &&
         // A stalled transfer ends; a slow but moving one may take as long as it needs.
         curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, 1L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME, 120L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_BUFFERSIZE, kBufferBytes) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body) == CURLE_OK &&
         curl_easy_setopt(h, CURLOPT_WRITEDATA, &t) == CURLE_OK;
}

}  // namespace

// Blocks until the transfer ends. The checks after it run from the most specific cause to the
// least, since one libcurl code can stand for several. A failure once the body has begun leaves
// the bytes written so far at dest.
std::expected<HttpBody, HttpFailure> http_get_to_file(const HttpTarget& target, const std::string& dest,
                                                      const HttpBytes& on_bytes) {
  if (!global_init()) return http_stopped(HttpStop::Setup);
  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return http_stopped(HttpStop::Setup);
  // libcurl uses this handle during the transfer without taking ownership, so it has to live until
  // curl_easy_perform returns.
  const auto address = build_address(target);
  if (!address) return http_stopped(HttpStop::Connect);

  Transfer t;
  t.easy = easy.get();
  t.dest = &dest;
  t.on_bytes = &on_bytes;
  CURL* h = easy.get();
  if (!set_options(h, address.get(), target.secure, t)) return http_stopped(HttpStop::Request);

  const CURLcode code = curl_easy_perform(h);
  // Comes first because a callback that gave up shows in code only as a general write error, while
  // file_error holds the real reason.
  if (t.file_error) return Failed(*t.file_error);
  // The callback never ran if no body arrived, so the status is still to be fetched; if it stays
  // 0, there was no response at all.
  if (t.status == 0) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.status);
  if (t.status == 0) return http_stopped(before_response(h, code));
  if (t.status != 200) {
    HttpFailure failure{HttpStop::Status, t.status, {}, 0, 0};
    return Failed(failure);
  }
  read_length(t);
  // A 200 whose body broke off, say after 500 of 1000 bytes: both numbers go to the caller.
  if (code != CURLE_OK) return Failed(HttpFailure{HttpStop::Read, 200, {}, t.total, t.length});
  // A 200 with an empty body never reached on_body, so the empty file is created here.
  if (!t.file && !open_dest(t)) return Failed(*t.file_error);
  // Closed explicitly because a late write error may appear only now, and the destructor would
  // drop it.
  if (auto closed = t.file->close(); !closed) return http_stopped(HttpStop::FileWrite, closed.error().text);
  return HttpBody{t.total, t.length};
}

}  // namespace lm::platform
