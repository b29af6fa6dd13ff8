#pragma once
// The download client: one plain HTTP or HTTPS GET of a single address into a file, with
// fixed time-outs, streaming writes, a progress callback and short error texts. No retry,
// no resume, no authentication; callers decide what a failure means to the user.
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.h"

namespace lm {

struct DownloadUrl {
  std::string host;        // exactly as written in the address
  std::uint16_t port = 0;  // explicit, or 80 / 443 by scheme
  std::string path;        // from the first "/" after the host (query included), or "/"
  bool secure = false;     // https
};

// Errors: "下载地址格式不对", "下载地址只支持 http/https", "下载地址里没有主机名".
// A port that does not read as 0..65535 falls back to the scheme's default silently.
Result<DownloadUrl> parse_download_url(std::string_view url);

// received: bytes so far; has_length: a Content-Length other than 0 was announced;
// length: the announced length (0 when none). Called on the downloading thread.
using DownloadProgress =
    std::function<void(std::uint64_t received, bool has_length, std::uint64_t length)>;

// Downloads url into dest (created or truncated). Blocks the calling thread for the whole
// transfer; safe to call from several threads at once. Only status 200 counts; redirects are
// followed up to 10 times but never from https to http. Progress is reported at most once per
// MiB received plus once at the end on success. A partly written dest is left for the
// caller's work folder to take away. Every failure is one fixed text (with a count, code or
// the system's error text where the text says so); the address never appears in it.
Status download_file(const std::string& url, const std::string& dest,
                     const DownloadProgress& progress);

// head + received + " / " + length + " MB" (or head + received + " MB" without a length),
// sizes in MiB with one decimal: the progress lines both installers report.
std::string download_progress_text(const std::string& head, std::uint64_t received, bool has_length,
                                   std::uint64_t length);

}  // namespace lm
