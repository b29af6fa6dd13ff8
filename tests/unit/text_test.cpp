/*
 * Pins the results of the text, number, JSON and mode helpers by comparing literal inputs with
 * literal outputs. The tests share no state, so they can run in any order. Several cases sit on
 * either side of a limit, such as 4294967295 and 4294967296, and others feed in malformed bytes to
 * fix whether a helper keeps, replaces or rejects them.
 */
#include <gtest/gtest.h>

#include "app/modes.h"
#include "core/json.h"
#include "core/text.h"

namespace lm {
namespace {

TEST(Text, TrimRemovesUnicodeWhiteSpaceAndBom) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"  a b  ", "a b"},
      {"\u3000x\u00A0", "x"},
      {"\uFEFFname\t\r\n", "name"},
      {"   ", ""},
      {"", ""},
      {"\xFF a \xFF", "\xFF a \xFF"},  // invalid bytes are kept, never trimmed
  };
  for (const auto& c : cases) EXPECT_EQ(trim(c.in), c.out) << c.in;
}

TEST(Text, NumbersFormatWithoutLocaleSurprises) {
  EXPECT_EQ(fixed(3, 3), "3.000");
  EXPECT_EQ(fixed(2.345, 2), "2.35");
  EXPECT_EQ(fixed(1.005, 2), "1.00");  // the double lies below 1.005
  // Rounding -0.0001 to two places leaves a negative zero, which plain printf formatting would
  // show as "-0.00".
  EXPECT_EQ(fixed(-0.0001, 2), "0.00");
  EXPECT_EQ(shortest(1.5), "1.5");
  EXPECT_EQ(shortest(2.0), "2");
  EXPECT_EQ(round_half_away(-2.5), -3);
  EXPECT_EQ(round_half_away(std::nan("")), 0);
}

TEST(Text, ParsesUnsignedWithOptionalPlus) {
  EXPECT_EQ(parse_u32("+42"), 42u);
  EXPECT_EQ(parse_u32("4294967295"), 4294967295u);
  EXPECT_FALSE(parse_u32("4294967296"));
  EXPECT_FALSE(parse_u32("+"));
  EXPECT_FALSE(parse_u32("-1"));
  EXPECT_FALSE(parse_u32("1a"));
  EXPECT_EQ(parse_i64("-7"), -7);
  EXPECT_FALSE(parse_i64("--7"));
}

TEST(Text, Utf8Helpers) {
  EXPECT_TRUE(is_valid_utf8("图片"));
  EXPECT_FALSE(is_valid_utf8("\xC0\x80"));
  EXPECT_EQ(lossy_utf8("a\xFFz"), "a\uFFFDz");
  // The character after "ab" takes three bytes, so a cut at byte 3 would split it; the result
  // backs up to 2 bytes.
  EXPECT_EQ(cut_utf8("ab图", 3), "ab");
}

TEST(Json, FileFormIsSortedIndentedWithoutNewline) {
  OJson v{{"b", 1}, {"a", OJson{{"z", 1}, {"_y", 2}}}, {"_radios", "x"}};
  EXPECT_EQ(dump_file(v), "{\n  \"_radios\": \"x\",\n  \"a\": {\n    \"_y\": 2,\n    \"z\": 1\n  },\n  \"b\": 1\n}");
  EXPECT_EQ(dump_compact(OJson("a\xFF")), "\"a\xEF\xBF\xBD\"");
}

TEST(Modes, ChoiceIsExactAndOrdered) {
  using V = std::vector<std::string>;
  EXPECT_EQ(choose_mode(V{}), Mode::Window);
  // Precedence between modes decides, not position: --selftest wins although --hwcheck comes
  // first.
  EXPECT_EQ(choose_mode(V{"lumerra", "--hwcheck", "--selftest"}), Mode::SelfTest);
  EXPECT_EQ(choose_mode(V{"lumerra", "--HWCHECK"}), Mode::Window);
  EXPECT_EQ(choose_mode(V{"lumerra", "-hwcheck"}), Mode::Window);
  EXPECT_EQ(choose_mode(V{"lumerra", "--serve", "--run"}), Mode::Run);
  EXPECT_EQ(display_version("7.7.0"), "7.7");
  EXPECT_EQ(display_version("8.0.0"), "8.0");
  EXPECT_EQ(display_version("7.7.1"), "7.7.1");
}

}  // namespace
}  // namespace lm
