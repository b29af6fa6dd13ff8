/*
 * Sends a named call to the thread its table entry asks for. submit() looks up the name and checks
 * the arguments on the caller's thread, then queues what passes for table_.invoke(); call() wraps
 * the same path in a future.
 */
#include "shell/command_runner.h"

#include <future>

namespace lm {

CommandRunner::CommandRunner(const CommandTable& table, std::size_t workers, UiPoster ui)
    : table_(table), workers_(workers), ui_(std::move(ui)) {
  if (!ui_) {
    own_dispatcher_ = std::make_unique<TaskPool>(1);
    // The closure holds a bare pointer to the pool. ui_ is declared after own_dispatcher_, so it
    // is destroyed before the pool it points to.
    ui_ = [pool = own_dispatcher_.get()](std::function<void()> task) { pool->post(std::move(task)); };
  }
}

CommandRunner::~CommandRunner() = default;

void CommandRunner::submit(const std::string& name, Json args, std::function<void(Outcome)> done) {
  const CommandSpec* entry = table_.find(name);
  if (!entry) {
    done({fail(unknown_command_text(name)), Refusal::UnknownCommand});
    return;
  }
  if (auto refused = check_arguments(*entry, args)) {
    done({fail(*refused), Refusal::BadArguments});
    return;
  }
  auto task = [this, name, args = std::move(args), done = std::move(done)] {
    done(table_.invoke(name, args));
  };
  if (entry->kind == ThreadKind::Ui)
    ui_(std::move(task));
  else
    workers_.post(std::move(task));
}

Outcome CommandRunner::call(const std::string& name, Json args) {
  // Shared because std::function needs a copyable closure and std::promise is move-only. Calling a
  // "ui" command from the thread that runs them would wait forever for itself.
  auto promise = std::make_shared<std::promise<Outcome>>();
  auto answer = promise->get_future();
  submit(name, std::move(args), [promise](Outcome outcome) { promise->set_value(std::move(outcome)); });
  return answer.get();
}

}  // namespace lm
