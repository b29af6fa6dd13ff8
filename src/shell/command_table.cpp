/*
 * Keeps commands by name and runs them behind an argument check. invoke() finds the entry, has
 * check_arguments() test the argument object and only then calls the handler; unknown names, bad
 * arguments and exceptions all come back as an Outcome. A refusal of None means the call got as
 * far as the handler, even when the answer is an error.
 */
#include "shell/command_table.h"

#include <exception>

#include "core/text.h"

namespace lm {
namespace {

const char* type_label(ArgType type) {
  switch (type) {
    case ArgType::Text: return "文本";
    case ArgType::TextOrNull: return "文本或 null";
    case ArgType::Object: return "对象";
    case ArgType::ObjectOrNull: return "对象或 null";
    case ArgType::Any: return "JSON 值";
  }
  return "";
}

bool reads_as(ArgType type, const Json& value) {
  switch (type) {
    case ArgType::Text: return value.is_string();
    case ArgType::TextOrNull: return value.is_string() || value.is_null();
    case ArgType::Object: return value.is_object();
    case ArgType::ObjectOrNull: return value.is_object() || value.is_null();
    case ArgType::Any: return true;
  }
  return false;
}

}  // namespace

std::string unknown_command_text(const std::string& name) {
  return "未知命令：" + lossy_utf8(name);
}

std::optional<std::string> check_arguments(const CommandSpec& entry, const Json& args) {
  if (!args.is_object()) return "命令 " + entry.name + " 的参数必须是 JSON 对象";
  // Stops at the first listed argument that fails. With title as Text and initial as TextOrNull,
  // {"title": "a"} passes without initial, {"title": 3} is refused for its type and {} for the
  // missing title.
  for (const auto& arg : entry.args) {
    const auto it = args.find(arg.name);
    if (it == args.end()) {
      if (arg.type == ArgType::TextOrNull || arg.type == ArgType::ObjectOrNull) continue;
      return "命令 " + entry.name + " 缺少参数 " + arg.name;
    }
    if (!reads_as(arg.type, *it))
      return "命令 " + entry.name + " 的参数 " + arg.name + " 应为" + type_label(arg.type);
  }
  return std::nullopt;
}

void CommandTable::add(CommandSpec entry) {
  // Copied first because entry, its name included, is moved into the map on the next line.
  std::string name = entry.name;
  commands_[name] = std::move(entry);
}

const CommandSpec* CommandTable::find(const std::string& name) const {
  const auto it = commands_.find(name);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, entry] : commands_) out.push_back(name);
  return out;
}

Outcome CommandTable::invoke(const std::string& name, const Json& args) const {
  const CommandSpec* entry = find(name);
  if (!entry) return {fail(unknown_command_text(name)), Refusal::UnknownCommand};
  // Covers direct callers of invoke(); calls that come through CommandRunner::submit() have passed
  // the same check already.
  if (auto refused = check_arguments(*entry, args)) return {fail(*refused), Refusal::BadArguments};
  try {
    // An empty handler ends in the first catch too, since calling an empty std::function throws
    // std::bad_function_call.
    return {entry->handler(args)};
  } catch (const std::exception& ex) {
    return {fail("命令 " + name + " 执行出错：" + lossy_utf8(ex.what()))};
  } catch (...) {
    return {fail("命令 " + name + " 执行出错")};
  }
}

}  // namespace lm
