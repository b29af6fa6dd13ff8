/*
 * Tests the text exchanged between page and program. Incoming messages are read into an id, a
 * command name and arguments, and outgoing answers and events become scripts that call a function
 * on window if the page has defined it. The id ties the two directions together: a reply repeats
 * it, and an error keeps it where it could be read.
 */
#include <gtest/gtest.h>

#include "shell/page_channel.h"

namespace lm {
namespace {

TEST(PageChannel, ReadsACallAndDefaultsMissingArgumentsToAnObject) {
  auto call = read_page_call(R"({"id":7,"cmd":"scan_dir","args":{"path":"/tmp/a"}})");
  ASSERT_TRUE(call) << call.error().text;
  EXPECT_EQ(call->id, 7);
  EXPECT_EQ(call->name, "scan_dir");
  EXPECT_EQ(call->args, Json({{"path", "/tmp/a"}}));

  // The id is kept as the JSON value it came as, number or text.
  call = read_page_call(R"({"id":"x1","cmd":"get_env"})");
  ASSERT_TRUE(call) << call.error().text;
  EXPECT_EQ(call->id, "x1");
  EXPECT_EQ(call->args, Json::object());
}

TEST(PageChannel, RefusesUnreadableMessagesAndKeepsTheIdWhenThereIsOne) {
  struct Case {
    const char* message;
    bool answerable;  // the message names an id the refusal can go to
  };
  // An object is no usable id, so that refusal cannot be answered.
  const Case cases[] = {
      {"not json", false},
      {"[1,2]", false},
      {R"({"cmd":"get_env","args":{}})", false},
      {R"({"id":{"a":1},"cmd":"get_env"})", false},
      {R"({"id":1,"id":2,"cmd":"get_env"})", false},  // duplicate key
      {R"({"id":3,"args":{}})", true},
      {R"({"id":4,"cmd":5})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    auto call = read_page_call(c.message);
    ASSERT_FALSE(call);
    EXPECT_FALSE(call.error().text.empty());
    EXPECT_EQ(call.error().id.has_value(), c.answerable);
  }
}

TEST(PageChannel, ScriptsCarryAnswersAndEventsAsJsonLiterals) {
  EXPECT_EQ(reply_script(Json(5), OJson({{"ok", true}})),
            R"(window.__lumerraReply&&window.__lumerraReply(5,true,{"ok":true}))");
  EXPECT_EQ(reply_script(Json("a"), fail("路径为空")),
            R"(window.__lumerraReply&&window.__lumerraReply("a",false,"路径为空"))");
  OJson payload;
  payload["level"] = "info";
  // U+2028 leaves as an escape because older JavaScript ends a line there, and the lone byte FF,
  // invalid in UTF-8, becomes U+FFFD (EF BF BD).
  payload["text"] = "a\"b</script>\u2028c\xff";
  EXPECT_EQ(event_script("lm://log", payload),
            "window.__lumerraEvent&&window.__lumerraEvent(\"lm://log\",{\"level\":\"info\",\"text\":"
            "\"a\\\"b</script>\\u2028c\xEF\xBF\xBD\"})");
}

TEST(PageChannel, OnlyTheAppSchemeAndHostArePageAddresses) {
  EXPECT_TRUE(is_page_address("lumerra://app/index.html"));
  EXPECT_TRUE(is_page_address("lumerra://app/app.js?x=1"));
  // The host must match in full: app.example begins with app and is still refused.
  for (const char* uri : {"lumerra://app.example/index.html", "lumerra://other/index.html", "https://app/index.html",
                          "file:///etc/passwd", "about:blank", "lumerra:app/index.html", ""})
    EXPECT_FALSE(is_page_address(uri)) << uri;
}

}  // namespace
}  // namespace lm
