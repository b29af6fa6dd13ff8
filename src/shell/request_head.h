#pragma once
// Judging a bridge request from the bytes read so far, before any worker sees it: whole,
// incomplete, or refused with its answer. Pure functions.
#include <cstddef>
#include <string>

#include "platform/reception.h"

namespace lm {

struct RequestLimits {
  std::size_t max_head = 32 * 1024;  // request line and headers, in bytes
  std::size_t max_header_lines = 100;
  std::size_t max_body = 1024 * 1024;
};

// Whole: the head ends with an empty line and the Content-Length body (none without one) is
// in. Refused: 431 "请求头过大" (head over max_head or more than max_header_lines headers),
// 413 "请求体过大" (Content-Length over max_body), 400 "请求无效" (a Transfer-Encoding body,
// whose length is unknown beforehand, or a malformed or contradictory Content-Length).
platform::Judgement judge_request(const std::string& bytes, const RequestLimits& limits);

// A whole HTTP response that closes the connection, with the bridge's error body
// {"ok":false,"error":text}.
std::string refusal_answer(int status, const std::string& text);

}  // namespace lm
