/*
 * Fetches one http or https address into a file through libcurl. The address is parsed here and
 * handed to libcurl field by field, then curl_easy_perform drives the transfer and calls on_body
 * for each block. A Transfer on the caller's stack carries the file, the counters and any callback
 * error between the two. The file is opened only when the body of a 200 response arrives, so an
 * error page does not overwrite the destination. Once the transfer ends, download_file picks the
 * most exact error text it can, from callback error to HTTP status to missing bytes.
 */
#include "net/download.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <optional>

#include "core/text.h"
#include "platform/file.h"
#include "platform/platform.h"

namespace lm {

namespace {

constexpr std::uint64_t kMiB = 1048576;
// 256 KiB, the receive buffer size requested from libcurl.
constexpr long kBufferBytes = 262144;

Status global_init() {
  // curl_global_init is not thread-safe on its own; every caller goes through this once.
  static std::once_flag once;
  // Static, so later callers get the outcome of the single attempt; a failed start is not tried
  // again.
  static CURLcode code = CURLE_OK;
  std::call_once(once, [] { code = curl_global_init(CURL_GLOBAL_DEFAULT); });
  if (code != CURLE_OK) return fail("无法初始化网络组件");
  return {};
}

struct EasyDeleter {
  void operator()(CURL* h) const { curl_easy_cleanup(h); }
};
struct UrlDeleter {
  void operator()(CURLU* h) const { curl_url_cleanup(h); }
};

// The destination file; its errors carry the download's own texts.
class FileHandle {
 public:
  Status open(const std::string& path) {
    auto created = platform::File::create(path);
    if (!created) return fail("无法写入临时文件：" + created.error().text);
    file_ = std::move(*created);
    return {};
  }
  bool is_open() const { return file_.has_value(); }
  // Needs a successful open first, because file_ is dereferenced without a check.
  Status write(const char* data, std::size_t size) {
    if (auto done = file_->write_all(data, size); !done) return fail("写入临时文件失败：" + done.error().text);
    return {};
  }
  // Does nothing when no file is open. The handle is dropped even if closing fails, so a second
  // call succeeds without repeating the error.
  Status close() {
    if (!file_) return {};
    Status closed = file_->close();
    file_.reset();
    if (!closed) return fail("写入临时文件失败：" + closed.error().text);
    return {};
  }

 private:
  std::optional<platform::File> file_;
};

// State of one transfer, shared with libcurl's write callback.
struct Transfer {
  CURL* easy = nullptr;
  const std::string* dest = nullptr;
  const DownloadProgress* progress = nullptr;
  FileHandle file;
  long status = 0;
  std::optional<std::string> error;  // why the callback stopped the transfer
  std::uint64_t total = 0;
  // The value of total at the last progress call.
  std::uint64_t reported = 0;
  std::uint64_t length = 0;  // 0: none announced
};

// libcurl gives -1 for an unknown length; that and 0 both leave length at 0.
void read_length(Transfer& t) {
  curl_off_t length = -1;
  if (curl_easy_getinfo(t.easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
      length > 0)
    t.length = static_cast<std::uint64_t>(length);
}

// Any return value other than the number of bytes offered makes libcurl abort the transfer. The
// reason is kept in t.error, or in t.status if the response was not a 200.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& t = *static_cast<Transfer*>(user);
  const std::size_t bytes = size * count;
  if (!t.file.is_open()) {
    // The first body bytes of the final response: only a 200 may reach the file.
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &t.status);
    if (t.status != 200) return 0;
    read_length(t);
    if (auto opened = t.file.open(*t.dest); !opened) {
      t.error = opened.error().text;
      return 0;
    }
  }
  if (auto written = t.file.write(data, bytes); !written) {
    t.error = written.error().text;
    return 0;
  }
  t.total += bytes;
  // Counts from the last report, not from whole MiB marks. With blocks bringing total to 1,040,000
  // and then 1,060,000, only the second reports, and the next report waits for 2,108,576.
  if (t.total - t.reported >= kMiB) {
    t.reported = t.total;
    if (*t.progress) (*t.progress)(t.total, t.length != 0, t.length);
  }
  return bytes;
}

std::string incomplete(const Transfer& t) {
  return "下载不完整（" + std::to_string(t.total) + "/" + std::to_string(t.length) + " 字节）";
}

// Failures before any response arrived, by how far the exchange got.
std::string before_response(CURL* h, CURLcode code) {
  // The TLS codes are listed by name because they can occur after the TCP connection is up. The
  // connect time below would then be positive and lead to the wrong text.
  switch (code) {
    case CURLE_URL_MALFORMAT:
    case CURLE_UNSUPPORTED_PROTOCOL:
      return "无法创建下载请求";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
      return "无法连接下载服务器";
    default:
      break;
  }
  // Stays 0 when no connection was made, for example after a failed name lookup or a refused
  // connection.
  curl_off_t connected = 0;
  if (curl_easy_getinfo(h, CURLINFO_CONNECT_TIME_T, &connected) != CURLE_OK || connected <= 0)
    return "无法连接下载服务器";
  if (code == CURLE_SEND_ERROR) return "无法发起下载请求";
  return "下载服务器没有响应";
}

Result<std::unique_ptr<CURLU, UrlDeleter>> build_address(const DownloadUrl& url) {
  // libcurl never sees the raw text: each parsed field is handed over on its own, so both
  // sides agree on which host is contacted.
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return fail("无法初始化网络组件");
  // DownloadUrl keeps the query inside path, while libcurl wants the two apart: "/a.7z?x=1"
  // becomes path "/a.7z" and query "x=1".
  const std::size_t q = url.path.find('?');
  const std::string path = url.path.substr(0, q);
  const std::string port = std::to_string(url.port);
  bool ok =
      curl_url_set(handle.get(), CURLUPART_SCHEME, url.secure ? "https" : "http", 0) == CURLUE_OK &&
      curl_url_set(handle.get(), CURLUPART_HOST, url.host.c_str(), 0) == CURLUE_OK &&
      curl_url_set(handle.get(), CURLUPART_PORT, port.c_str(), 0) == CURLUE_OK &&
      curl_url_set(handle.get(), CURLUPART_PATH, path.c_str(), 0) == CURLUE_OK;
  if (ok && q != std::string::npos)
    ok =
        curl_url_set(handle.get(), CURLUPART_QUERY, url.path.substr(q + 1).c_str(), 0) == CURLUE_OK;
  if (!ok) return fail("无法连接下载服务器");
  return handle;
}

}  // namespace

Result<DownloadUrl> parse_download_url(std::string_view text) {
  const std::string url = trim(text);
  const std::size_t sep = url.find("://");
  if (sep == std::string::npos) return fail("下载地址格式不对");
  const std::string scheme = ascii_lower(url.substr(0, sep));
  if (scheme != "http" && scheme != "https") return fail("下载地址只支持 http/https");

  DownloadUrl out;
  out.secure = scheme == "https";
  const std::string rest = url.substr(sep + 3);
  const std::size_t slash = rest.find('/');
  const std::string authority = rest.substr(0, slash);
  out.path = slash == std::string::npos ? "/" : rest.substr(slash);

  out.port = out.secure ? 443 : 80;
  out.host = authority;
  if (const std::size_t colon = authority.rfind(':'); colon != std::string::npos) {
    // The host is cut at the colon even if the port is unusable, so "host:99999" on https becomes
    // "host" with port 443.
    out.host = authority.substr(0, colon);
    if (auto port = parse_u32(authority.substr(colon + 1)); port && *port <= 65535)
      out.port = static_cast<std::uint16_t>(*port);
  }
  if (out.host.empty()) return fail("下载地址里没有主机名");
  return out;
}

Status download_file(const std::string& url, const std::string& dest,
                     const DownloadProgress& progress) {
  auto parsed = parse_download_url(url);
  if (!parsed) return fail(parsed.error());
  if (auto init = global_init(); !init) return init;

  std::unique_ptr<CURL, EasyDeleter> easy(curl_easy_init());
  if (!easy) return fail("无法初始化网络组件");
  // libcurl uses this handle during the transfer without owning it, so it has to live until
  // curl_easy_perform returns.
  auto address = build_address(*parsed);
  if (!address) return fail(address.error());

  Transfer t;
  t.easy = easy.get();
  t.dest = &dest;
  t.progress = &progress;

  CURL* h = easy.get();
  // The chain stops at the first option libcurl refuses, and nothing is sent then. Connecting may
  // take 30 seconds; below 1 byte per second for 120 seconds counts as stalled. NOSIGNAL keeps
  // libcurl from using signals for time-outs, which matters when several threads download at once.
  bool ok = curl_easy_setopt(h, CURLOPT_CURLU, address->get()) == CURLE_OK &&
            curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https") == CURLE_OK &&
            // Once on https, a redirect may not drop to plain http.
            curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR,
                             parsed->secure ? "https" : "http,https") == CURLE_OK &&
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
  if (!ok) return fail("无法创建下载请求");

  const CURLcode code = curl_easy_perform(h);
  // Checked first, because libcurl itself would only report a general write error.
  if (t.error) return fail(*t.error);
  // Still 0 if on_body never ran, as with a response without a body. If it is 0 after this too, no
  // response arrived at all.
  if (t.status == 0) curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &t.status);
  if (t.status == 0) return fail(before_response(h, code));
  if (t.status != 200) return fail("下载服务器返回 HTTP " + std::to_string(t.status));

  // Read again because on_body may not have run.
  read_length(t);
  if (code != CURLE_OK) {
    if (t.length != 0 && t.total < t.length) return fail(incomplete(t));
    return fail("下载中断");
  }
  // A 200 without a body still creates or empties dest, then fails below as empty content.
  if (!t.file.is_open()) {
    if (auto opened = t.file.open(dest); !opened) return opened;
  }
  // Closing can bring up a late write error, so success is reported only after it.
  if (auto closed = t.file.close(); !closed) return closed;
  if (t.total == 0) return fail("下载内容为空");
  if (t.length != 0 && t.total < t.length) return fail(incomplete(t));
  if (progress) progress(t.total, t.length != 0, t.length);
  return {};
}

// 1572864 bytes of 3145728 read "1.5 / 3.0 MB" after the head.
std::string download_progress_text(const std::string& head, std::uint64_t received, bool has_length,
                                   std::uint64_t length) {
  const auto mib = [](std::uint64_t bytes) {
    return fixed(static_cast<double>(bytes) / 1048576.0, 1);
  };
  if (has_length && length != 0) return head + mib(received) + " / " + mib(length) + " MB";
  return head + mib(received) + " MB";
}

}  // namespace lm
