#include "net/download.h"

#include "core/text.h"
#include "platform/http_get.h"

namespace lm {

namespace {

constexpr std::uint64_t kMiB = 1048576;

std::string incomplete(std::uint64_t received, std::uint64_t length) {
  return "下载不完整（" + std::to_string(received) + "/" + std::to_string(length) + " 字节）";
}

std::string failure_text(const platform::HttpFailure& failure) {
  using platform::HttpStop;
  switch (failure.stop) {
    case HttpStop::Setup:
      return "无法初始化网络组件";
    case HttpStop::Connect:
      return "无法连接下载服务器";
    case HttpStop::Request:
      return "无法创建下载请求";
    case HttpStop::Send:
      return "无法发起下载请求";
    case HttpStop::NoResponse:
      return "下载服务器没有响应";
    case HttpStop::Status:
      return "下载服务器返回 HTTP " + std::to_string(failure.status);
    case HttpStop::FileCreate:
      return "无法写入临时文件：" + failure.detail;
    case HttpStop::FileWrite:
      return "写入临时文件失败：" + failure.detail;
    case HttpStop::Read:
      break;
  }
  if (failure.length != 0 && failure.received < failure.length) return incomplete(failure.received, failure.length);
  return "下载中断";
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
  // At most one report per MiB received; the final one follows a success.
  std::uint64_t reported = 0;
  const platform::HttpBytes on_bytes = [&](std::uint64_t total, std::uint64_t length) {
    if (total - reported < kMiB) return;
    reported = total;
    if (progress) progress(total, length != 0, length);
  };
  const auto body =
      platform::http_get_to_file({parsed->host, parsed->port, parsed->path, parsed->secure}, dest, on_bytes);
  if (!body) return fail(failure_text(body.error()));
  if (body->received == 0) return fail("下载内容为空");
  if (body->length != 0 && body->received < body->length) return fail(incomplete(body->received, body->length));
  if (progress) progress(body->received, body->length != 0, body->length);
  return {};
}

std::string download_progress_text(const std::string& head, std::uint64_t received, bool has_length,
                                   std::uint64_t length) {
  const auto mib = [](std::uint64_t bytes) {
    return fixed(static_cast<double>(bytes) / 1048576.0, 1);
  };
  if (has_length && length != 0) return head + mib(received) + " / " + mib(length) + " MB";
  return head + mib(received) + " MB";
}

}  // namespace lm
