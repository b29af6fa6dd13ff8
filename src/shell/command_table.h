#pragma once
// The command table, independent of any transport: name -> thread kind -> argument list ->
// handler. A handler takes the argument object, already checked against its list, and answers
// a JSON value or an error text. Invoking never throws.
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace lm {

// "task": runs on the worker pool, several at once. "ui": runs on the shell's single
// dispatcher (the window's main thread, or the bridge's dispatcher thread).
enum class ThreadKind { Task, Ui };

enum class ArgType {
  Text,          // a JSON string; required
  TextOrNull,    // a JSON string or null; a missing member reads as null
  Object,        // a JSON object; required
  ObjectOrNull,  // a JSON object or null; a missing member reads as null
  Any,           // any JSON value, null included; required
};

struct ArgSpec {
  std::string name;
  ArgType type;
};

using CommandHandler = std::function<Result<OJson>(const Json& args)>;

struct CommandSpec {
  std::string name;
  ThreadKind kind = ThreadKind::Task;
  std::vector<ArgSpec> args;
  CommandHandler handler;
};

// Why the shell refused a call without running it.
enum class Refusal { None, UnknownCommand, BadArguments };

struct Outcome {
  Result<OJson> answer;
  Refusal refusal = Refusal::None;
};

class CommandTable {
 public:
  // Adds or replaces the command of that name. Not thread-safe: fill the table before
  // serving calls; afterwards it is only read.
  void add(CommandSpec entry);
  const CommandSpec* find(const std::string& name) const;
  std::vector<std::string> names() const;  // byte order

  // Checks args against the command's list and, when they read, runs the handler on the
  // calling thread. Members not in the list are ignored. Exceptions from the handler
  // become error texts.
  Outcome invoke(const std::string& name, const Json& args) const;

 private:
  std::map<std::string, CommandSpec> commands_;
};

// The shell's own refusal texts.
std::string unknown_command_text(const std::string& name);
// The argument check alone: nothing when args read as the list says, else the refusal text.
std::optional<std::string> check_arguments(const CommandSpec& entry, const Json& args);

}  // namespace lm
