#pragma once
// The native window's message format, independent of the web engine. The page posts
// JSON.stringify({id, cmd, args}); the window answers by evaluating
// window.__lumerraReply(id, ok, valueOrErrorText) once per id and delivers events by evaluating
// window.__lumerraEvent(name, payload). All functions are pure and thread-safe.
#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "shell/command_table.h"

namespace lm {

struct PageCall {
  Json id;           // a number or a text, echoed in the reply
  std::string name;  // the command
  Json args;         // the argument value as sent ({} when absent)
};

struct PageCallError {
  std::optional<Json> id;  // absent: the message names no usable id and cannot be answered
  std::string text;        // the shell's refusal text
};

// True for the addresses of the compiled-in page, "lumerra://app/" + path; the window shows
// nothing else.
bool is_page_address(std::string_view uri);

// Reads one message from the page. The message must be a JSON object text with an id that is
// a number or a text, and a command name that is a text; duplicate keys are refused.
std::expected<PageCall, PageCallError> read_page_call(std::string_view message);

// The script that hands one answer to the page.
std::string reply_script(const Json& id, const Result<OJson>& answer);
// The script that hands one event to the page.
std::string event_script(const std::string& name, const OJson& payload);

}  // namespace lm
