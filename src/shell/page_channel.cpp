/*
 * Turns the page's JSON messages into typed calls, and answers and events into script text for the
 * window to evaluate. Reading checks the shape only: whether the command exists or its arguments
 * fit is left to the caller. Both script builders end in the same escaping step, so a separator
 * inside a payload does not end a script line.
 */
#include "shell/page_channel.h"

#include "core/strict_json.h"
#include "core/text.h"

namespace lm {
namespace {

// JSON is valid script text except that U+2028 and U+2029 end a line in older engines.
std::string as_script_literal(std::string json) {
  static const std::string separators[] = {"\u2028", "\u2029"};
  static const char* escapes[] = {"\\u2028", "\\u2029"};
  for (int i = 0; i < 2; ++i) {
    // The search resumes at the replacement, which holds no separator itself, so the loop moves
    // on; three UTF-8 bytes become six ASCII characters.
    for (auto at = json.find(separators[i]); at != std::string::npos; at = json.find(separators[i], at))
      json.replace(at, separators[i].size(), escapes[i]);
  }
  return json;
}

}  // namespace

bool is_page_address(std::string_view uri) { return starts_with(uri, "lumerra://app/"); }

std::expected<PageCall, PageCallError> read_page_call(std::string_view message) {
  auto parsed = parse_strict_json(message);
  if (!parsed) return std::unexpected(PageCallError{std::nullopt, "命令消息无法读取：" + parsed.error().text});
  if (!parsed->is_object()) return std::unexpected(PageCallError{std::nullopt, "命令消息必须是 JSON 对象"});
  const auto id = parsed->find("id");
  if (id == parsed->end() || !(id->is_number() || id->is_string()))
    return std::unexpected(PageCallError{std::nullopt, "命令消息缺少编号"});
  const auto cmd = parsed->find("cmd");
  // From here the id is known, so the refusal carries it and the page can be answered.
  if (cmd == parsed->end() || !cmd->is_string())
    return std::unexpected(PageCallError{*id, "命令消息缺少命令名"});
  const auto args = parsed->find("args");
  return PageCall{*id, cmd->get<std::string>(), args == parsed->end() ? Json::object() : *args};
}

std::string reply_script(const Json& id, const Result<OJson>& answer) {
  // A failure sends its text as a JSON string in the value's place.
  const std::string value = answer ? dump_compact(*answer) : dump_compact(OJson(answer.error().text));
  return as_script_literal("window.__lumerraReply&&window.__lumerraReply(" + dump_compact(id) + "," +
                           (answer ? "true" : "false") + "," + value + ")");
}

std::string event_script(const std::string& name, const OJson& payload) {
  return as_script_literal("window.__lumerraEvent&&window.__lumerraEvent(" + dump_compact(OJson(lossy_utf8(name))) +
                           "," + dump_compact(payload) + ")");
}

}  // namespace lm
