/*
 * Tests the decision made on the bytes of a request received so far: wait for more, accept it as
 * whole, or refuse it with a ready HTTP answer. An oversized head or announced body is refused at
 * once, without waiting for the rest to arrive.
 */
#include <gtest/gtest.h>

#include <string>

#include "shell/request_head.h"

namespace lm {
namespace {

using Kind = platform::Judgement::Kind;

TEST(RequestHead, JudgesWholeIncompleteAndRefusedRequests) {
  // Small limits keep the cases short. The request line does not count as a header line: Host plus
  // A to D makes the five allowed.
  const RequestLimits limits{.max_head = 200, .max_header_lines = 5, .max_body = 10};
  const std::string get = "GET / HTTP/1.1\r\nHost: h\r\n";
  const std::string post = "POST /x HTTP/1.1\r\nHost: h\r\n";
  struct Case {
    const char* name;
    std::string bytes;
    Kind kind;
    int status;  // for refusals
  };
  // The string get is 25 bytes long, so "X: " and 200 letters make 228, over the head limit of 200
  // even before the head ends.
  const Case cases[] = {
      {"head not ended", get, Kind::More, 0},
      {"head ended, no body", get + "\r\n", Kind::Whole, 0},
      {"body still coming", post + "Content-Length: 4\r\n\r\n{}", Kind::More, 0},
      {"body in", post + "Content-Length: 4\r\n\r\n{}{}", Kind::Whole, 0},
      {"header name in any case", post + "content-LENGTH:  2 \r\n\r\n{}", Kind::Whole, 0},
      {"body at the limit", post + "Content-Length: 10\r\n\r\n0123456789", Kind::Whole, 0},
      {"body over the limit", post + "Content-Length: 11\r\n\r\n", Kind::Refused, 413},
      {"huge length", post + "Content-Length: 99999999999999999999999\r\n\r\n", Kind::Refused, 400},
      {"negative length", post + "Content-Length: -1\r\n\r\n", Kind::Refused, 400},
      {"two different lengths", post + "Content-Length: 2\r\nContent-Length: 3\r\n\r\n{}", Kind::Refused, 400},
      {"chunked body", post + "Transfer-Encoding: chunked\r\n\r\n2\r\n{}\r\n0\r\n\r\n", Kind::Refused, 400},
      {"any transfer coding", post + "transfer-encoding: gzip\r\nContent-Length: 2\r\n\r\n{}", Kind::Refused, 400},
      {"head over the size, unfinished", get + "X: " + std::string(200, 'a'), Kind::Refused, 431},
      {"head over the size, finished", get + "X: " + std::string(200, 'a') + "\r\n\r\n", Kind::Refused, 431},
      {"too many header lines", get + "A: 1\r\nB: 1\r\nC: 1\r\nD: 1\r\nE: 1\r\nF: 1\r\nG: 1\r\n", Kind::Refused, 431},
      {"header lines at the limit", get + "A: 1\r\nB: 1\r\nC: 1\r\nD: 1\r\n\r\n", Kind::Whole, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto judged = judge_request(c.bytes, limits);
    EXPECT_EQ(judged.kind, c.kind);
    if (c.kind == Kind::Refused) {
      // Searching backwards from position 0 can match only there, which makes this a prefix test.
      EXPECT_EQ(judged.answer.rfind("HTTP/1.1 " + std::to_string(c.status) + " ", 0), 0u) << judged.answer;
    }
  }
}

TEST(RequestHead, RefusalsCarryTheBridgesErrorShape) {
  // The length counts bytes, not characters: 23 of ASCII plus four characters of three bytes each
  // make 35.
  EXPECT_EQ(refusal_answer(408, "请求超时"),
            "HTTP/1.1 408 Request Timeout\r\nContent-Type: application/json; charset=utf-8\r\n"
            "Content-Length: 35\r\nConnection: close\r\n\r\n{\"ok\":false,\"error\":\"请求超时\"}");
}

}  // namespace
}  // namespace lm
