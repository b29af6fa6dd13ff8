// The command line a child receives must give back exactly its argument list under the
// C runtime's rules; checked against the rules as written and against Windows' own parser.
#include <windows.h>
#include <shellapi.h>

#include <gtest/gtest.h>

#include "platform/win/command_line.h"
#include "platform/win/wide.h"

namespace lm::platform::win {
namespace {

TEST(WinCommandLine, QuotesOnlyWhatTheRulesRequire) {
  // Backslashes are literal unless a quote follows. Before the closing quote they are doubled, so
  // one at the end becomes two; before a quote inside the text one more escapes it, so a\"b
  // carries three. An empty argument needs its own quotes or it would vanish.
  const struct {
    std::string arg, quoted;
  } cases[] = {
      {"plain", "plain"},
      {"", "\"\""},
      {"two words", "\"two words\""},
      {"tab\there", "\"tab\there\""},
      {"C:\\path\\", "C:\\path\\"},
      {"C:\\with space\\", "\"C:\\with space\\\\\""},
      {"say \"hi\"", "\"say \\\"hi\\\"\""},
      {"a\\\"b", "\"a\\\\\\\"b\""},
      {"a\\\\b c", "\"a\\\\b c\""},
      {"中文 名字", "\"中文 名字\""},
      {"it's", "it's"},
      {"$($_.Name)|$($_.DriverVersion)", "$($_.Name)|$($_.DriverVersion)"},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_argument(c.arg), c.quoted) << c.arg;
}

TEST(WinCommandLine, ProgramIsQuotedWithoutEscapes) {
  EXPECT_EQ(command_line("C:\\Program Files\\ffmpeg.exe", {"-i", "a b.png"}),
            "\"C:\\Program Files\\ffmpeg.exe\" -i \"a b.png\"");
  // The program name is read up to the next quote and backslashes escape nothing there, so the
  // last one stays single. For the same reason a name containing a quote cannot be expressed and
  // is an error.
  EXPECT_EQ(command_line("C:\\bin\\", {}), "\"C:\\bin\\\"");
  EXPECT_FALSE(command_line("bad\"name", {}).has_value());
  // The explicit length keeps the NUL in the string; in a command line it would end the text
  // early.
  EXPECT_FALSE(command_line("ffmpeg", {std::string("a\0b", 3)}).has_value());
}

TEST(WinCommandLine, WindowsParserGivesTheListBack) {
  const std::vector<std::string> args = {
      "", "x", "a b", "trailing\\", "trail space\\", "\"", "\\\"", "\\\\\"x", "a\"b\"c", " ", "\t",
      "中文 测试 'quote'", "Get-CimInstance Win32_VideoController | ForEach-Object { \"$($_.Name)|$($_.DriverVersion)\" }",
      "-o" "D:\\out dir\\"};
  const auto line = command_line("C:\\some dir\\prog.exe", args);
  ASSERT_TRUE(line.has_value());
  int count = 0;
  wchar_t** parsed = ::CommandLineToArgvW(widen(*line).c_str(), &count);
  ASSERT_NE(parsed, nullptr);
  // The program itself adds one. This must hold before the loop below indexes parsed[i + 1].
  ASSERT_EQ(count, static_cast<int>(args.size()) + 1);
  EXPECT_EQ(narrow(parsed[0]), "C:\\some dir\\prog.exe");
  for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(narrow(parsed[i + 1]), args[i]) << i;
  ::LocalFree(parsed);
}

}  // namespace
}  // namespace lm::platform::win
