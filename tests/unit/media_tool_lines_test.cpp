// Reading tool output: progress lines, the summary line of an error text, the bounded error
// collector, the line splitter, and decoding of bytes that are not UTF-8.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "media/captured.h"
#include "media/runner.h"
#include "media/tool_lines.h"

namespace lm {
namespace {

TEST(MediaProgressLine, ParsesOnlyUsableOutTimeValues) {
  struct Case {
    std::string line;
    double total;
    std::optional<double> expected;
  };
  const std::vector<Case> cases = {
      {"out_time_us=1500000", 3.0, 0.5},
      {"out_time_us= 1500000 \r", 3.0, 0.5},
      {"out_time_us=+750000", 3.0, 0.25},
      {"out_time_us=0", 3.0, 0.0},
      {"out_time_us=9000000", 3.0, 1.0},  // longer output than expected stops at 1.0
      {"out_time_us=-5", 3.0, std::nullopt},
      {"out_time_us=N/A", 3.0, std::nullopt},
      {"out_time_us=", 3.0, std::nullopt},
      {"out_time_us=12abc", 3.0, std::nullopt},
      {"out_time_us=99999999999999999999", 3.0, std::nullopt},
      {"out_time_ms=1500000", 3.0, std::nullopt},
      {" out_time_us=1500000", 3.0, std::nullopt},
      {"out_time_us=1500000", 0.0, std::nullopt},
      {"out_time_us=1500000\xff", 3.0, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::optional<double> got = parse_progress_line(c.line, c.total);
    ASSERT_EQ(got.has_value(), c.expected.has_value());
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.expected);
    }
  }
}

TEST(MediaStderrSummary, PicksTheLastKeywordLineElseTheLastLine) {
  const std::string long_tail = std::string(298, 'a') + "中";  // 301 bytes: the character goes
  struct Case {
    std::string text;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"Input #0\nError opening input\nsome detail\nConversion failed!\nbye", "Conversion failed!"},
      {"a: Invalid data found\r\nlast plain line\r\n", "a: Invalid data found"},
      {"x: No such file or directory\n\n  \n", "x: No such file or directory"},
      {"  Unable to open  \nthen nothing", "Unable to open"},
      {"codec not found\nfine", "codec not found"},
      {"ERROR in capitals\nFAILED too\n  the last words  \n\n", "the last words"},
      {"first\n" + long_tail + "\n", std::string(298, 'a')},
      {"", ""},
      {"\n \r\n\t\n", ""},
      // The "file:" the program puts before every path is its own; users know the path.
      {"file:/home/u/音乐/fake.mp3: Invalid argument", "/home/u/音乐/fake.mp3: Invalid argument"},
      {"Error opening input file file:C:\\音乐\\a b.mp3.", "Error opening input file C:\\音乐\\a b.mp3."},
      {"[in#0 @ 0x1] Error opening 'file:/tmp/x.png' (failed)", "[in#0 @ 0x1] Error opening '/tmp/x.png' (failed)"},
      {"Invalid profile file:relative and myfile:/x", "Invalid profile file:relative and myfile:/x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(stderr_summary(c.text), c.expected);
  }
}

TEST(MediaErrorLines, KeepsTheLastSixtyNonBlankLinesEachBounded) {
  ErrorLines lines;
  lines.add("   ");
  for (int i = 1; i <= 100; ++i) lines.add("line " + std::to_string(i) + "\r");
  const std::vector<std::string> kept = [&] {
    std::vector<std::string> out;
    std::string text = lines.text();
    std::size_t start = 0;
    while (true) {
      std::size_t end = text.find('\n', start);
      out.push_back(text.substr(start, end - start));
      if (end == std::string::npos) break;
      start = end + 1;
    }
    return out;
  }();
  ASSERT_EQ(kept.size(), 60u);
  EXPECT_EQ(kept.front(), "line 41");
  EXPECT_EQ(kept.back(), "line 100");

  ErrorLines wide;
  wide.add(std::string(4095, 'w') + "中文");
  EXPECT_EQ(wide.text(), std::string(4095, 'w'));
}

TEST(MediaErrorLines, DecodesLinesInTheLocalCodePage) {
  ErrorLines lines;
  lines.add("\xb4\xed\xce\xf3\xa3\xba\xce\xc4\xbc\xfe");  // GB18030 for 错误：文件
  lines.add("plain");
  EXPECT_EQ(lines.text(), "错误：文件\nplain");
}

TEST(MediaDecodeToolOutput, Utf8ThenLocalCodePageThenReplacement) {
  EXPECT_EQ(decode_tool_output("héllo 中文"), "héllo 中文");
  EXPECT_EQ(decode_tool_output("\xd6\xd0\xce\xc4"), "中文");
  EXPECT_EQ(decode_tool_output("ok\xff"), "ok\xEF\xBF\xBD");
  EXPECT_EQ(decode_tool_output(""), "");
}

// Feeds the bytes in uneven chunks, as a child's writes arrive.
std::vector<std::string> lines_of(const std::string& bytes, std::size_t max_line) {
  std::vector<std::string> lines;
  LineSplitter splitter([&](std::string_view line) { lines.emplace_back(line); }, max_line);
  for (std::size_t at = 0, step = 1; at < bytes.size(); at += step, step = step * 3 % 8193 + 1)
    splitter.feed(std::string_view(bytes).substr(at, step));
  splitter.finish();
  return lines;
}

TEST(MediaReadLines, SplitsCutsAndReadsToTheEnd) {
  EXPECT_EQ(lines_of("a\nbb\r\n\nlast", 100), (std::vector<std::string>{"a", "bb\r", "", "last"}));
  EXPECT_EQ(lines_of("", 100), std::vector<std::string>{});
  // A cut never leaves half a character, so the line stays valid UTF-8.
  EXPECT_EQ(lines_of("abc中文\nnext\n", 5), (std::vector<std::string>{"abc", "next"}));
  // Far more than one buffer on one line, and lines after it still arrive.
  const std::string huge(100000, 'x');
  EXPECT_EQ(lines_of(huge + "\nafter\n", 10), (std::vector<std::string>{"xxxxxxxxxx", "after"}));
}

}  // namespace
}  // namespace lm
