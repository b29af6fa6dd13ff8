#include <gtest/gtest.h>

#include <string>

#include "core/strict_json.h"

namespace lm {
namespace {

struct StrictCase {
  const char* text;
  bool ok;
  const char* error_part;  // for failures: a part of the error text
};

TEST(StrictJson, AcceptsValidTextAndNamesTheRepeatedKey) {
  const StrictCase cases[] = {
      {R"({"a":1,"b":[1,2,{"c":null}]})", true, ""},
      {R"({"a":{"x":1},"b":{"x":2}})", true, ""},  // one key in two sibling objects
      {R"([{"k":1},{"k":2}])", true, ""},
      {R"("text")", true, ""},
      {R"({"a":1,"a":2})", false, "JSON 中的键重复：a"},
      {R"({"outer":{"path":"x","path":"y"}})", false, "JSON 中的键重复：path"},
      {R"({"list":[{"req":1,"req":1}]})", false, "JSON 中的键重复：req"},
      {R"({"名":1,"名":2})", false, "JSON 中的键重复：名"},
      {R"({"a":1,})", false, "JSON 格式错误"},
      {R"({"a":)", false, "JSON 格式错误"},
      {"{\"a\":\"\xFF\"}", false, "JSON 格式错误"},
      {"", false, "JSON 格式错误"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_strict_json(c.text);
    ASSERT_EQ(parsed.has_value(), c.ok) << (parsed ? "" : parsed.error().text);
    if (!c.ok) {
      EXPECT_NE(parsed.error().text.find(c.error_part), std::string::npos) << parsed.error().text;
    }
  }
}

// An attacker who cuts a path short with a NUL ("/tmp\u0000/etc" would list /tmp) or hides
// a second document behind one gets the JSON error, never a shorter value.
TEST(StrictJson, RefusesNulCharactersAndTrailingBytes) {
  using namespace std::string_literals;
  const std::string cases[] = {
      R"({"dir":"/tmp\u0000/etc"})"s,
      R"({"a\u0000b":1})"s,
      "{\"dir\":\"/tmp\"}\0{\"dir\":\"/etc\"}"s,
      "{\"dir\":\"/tmp\0/etc\"}"s,
      "\0"s,
      R"({"a":1}{"b":2})"s,
      R"({"a":1} x)"s,
      R"({"a":1}])"s,
  };
  for (const auto& text : cases) {
    SCOPED_TRACE(testing::PrintToString(text));
    const auto parsed = parse_strict_json(text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().text.rfind("JSON 格式错误", 0), 0u) << parsed.error().text;
  }
  EXPECT_EQ(parse_strict_json(R"({"dir":"/tmp\u0000/etc"})").error().text, "JSON 格式错误：含有 NUL 字符");
  // White space after the document is not trailing content.
  EXPECT_TRUE(parse_strict_json("{\"a\":\"\\u0001\"} \n\t"));
}

TEST(StrictJson, KeepsTheValueThatWasSent) {
  const auto parsed = parse_strict_json(R"({"b":[1,2.5,"x",true,null],"a":{"n":-3}})");
  ASSERT_TRUE(parsed);
  EXPECT_EQ((*parsed)["b"][1], 2.5);
  EXPECT_EQ((*parsed)["a"]["n"], -3);
  EXPECT_EQ((*parsed)["b"].size(), 5u);
}

TEST(StrictJson, RefusesNestingDeepEnoughToExhaustTheStack) {
  const std::string deep = std::string(100000, '[') + std::string(100000, ']');
  const auto parsed = parse_strict_json(deep);
  ASSERT_FALSE(parsed);
  EXPECT_EQ(parsed.error().text, "JSON 嵌套过深");
  const std::string fine = std::string(100, '[') + std::string(100, ']');
  EXPECT_TRUE(parse_strict_json(fine));
}

}  // namespace
}  // namespace lm
