/*
 * Decides from the bytes received so far whether an HTTP request is complete, needs more reading
 * or must be refused. judge_request keeps no state between calls, so it needs the buffer from its
 * first byte each time. Size limits come before completeness, and the header checks before the
 * body is awaited, so a bad request is refused early.
 */
#include "shell/request_head.h"

#include <algorithm>
#include <cctype>
#include <optional>

#include "core/json.h"
#include "core/text.h"

namespace lm {
namespace {

using Kind = platform::Judgement::Kind;

platform::Judgement refuse(int status, const std::string& text) {
  return {Kind::Refused, refusal_answer(status, text)};
}

const char* reason(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    default: return "Error";
  }
}

// The header's value when the line names it (case-insensitive), trimmed.
std::optional<std::string> header_value(std::string_view line, std::string_view name) {
  const auto colon = line.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  // Only the line's side is lowered, so name must be given in lower case.
  if (ascii_lower(trim(std::string(line.substr(0, colon)))) != name) return std::nullopt;
  return trim(std::string(line.substr(colon + 1)));
}

// Digits only, at most 19 of them (no overflow); nothing otherwise.
std::optional<std::size_t> length_value(const std::string& text) {
  if (text.empty() || text.size() > 19 || !std::all_of(text.begin(), text.end(), ::isdigit))
    return std::nullopt;
  return static_cast<std::size_t>(std::stoull(text));
}

}  // namespace

platform::Judgement judge_request(const std::string& bytes, const RequestLimits& limits) {
  const std::size_t end = bytes.find("\r\n\r\n");
  const std::size_t head_size = end == std::string::npos ? bytes.size() : end + 4;
  const std::string_view head(bytes.data(), std::min(head_size, bytes.size()));
  // Until the empty line arrives the whole buffer counts as head, so a head that never ends is
  // still refused. The 2 covers the line ends of the request line and the empty line: 100 headers
  // give 102.
  if (head_size > limits.max_head ||
      static_cast<std::size_t>(std::count(head.begin(), head.end(), '\n')) > limits.max_header_lines + 2)
    return refuse(431, "请求头过大");
  if (end == std::string::npos) return {Kind::More, {}};

  std::optional<std::size_t> length;
  std::size_t from = head.find("\r\n") + 2;  // past the request line
  // The empty line ends the loop, because to equals from there: after a bare "GET / HTTP/1.1" both
  // are 16.
  for (std::size_t to; (to = head.find("\r\n", from)) != std::string_view::npos && to > from; from = to + 2) {
    const std::string_view line = head.substr(from, to - from);
    if (header_value(line, "transfer-encoding")) return refuse(400, "请求无效");
    if (const auto value = header_value(line, "content-length")) {
      const auto parsed = length_value(*value);
      // Repeated lengths must agree: 5 and 5 pass, 5 and 6 are refused.
      if (!parsed || (length && *length != *parsed)) return refuse(400, "请求无效");
      length = parsed;
    }
  }
  // Refused without waiting for the body; the limit also bounds the sum below.
  if (length.value_or(0) > limits.max_body) return refuse(413, "请求体过大");
  if (bytes.size() < head_size + length.value_or(0)) return {Kind::More, {}};
  return {Kind::Whole, {}};
}

std::string refusal_answer(int status, const std::string& text) {
  OJson body;
  body["ok"] = false;
  body["error"] = text;
  const std::string content = dump_compact(body);
  return "HTTP/1.1 " + std::to_string(status) + " " + reason(status) +
         "\r\nContent-Type: application/json; charset=utf-8\r\nContent-Length: " +
         std::to_string(content.size()) + "\r\nConnection: close\r\n\r\n" + content;
}

}  // namespace lm
