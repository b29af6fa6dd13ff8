#pragma once
// Runs table commands on the right thread: "task" commands on a worker pool (several at
// once), "ui" commands one after another on a single dispatcher. Thread-safe.
#include <functional>
#include <memory>
#include <string>

#include "shell/command_table.h"
#include "shell/task_pool.h"

namespace lm {

class CommandRunner {
 public:
  // Posts a closure to the thread that runs "ui" commands. The native window passes one that
  // posts to its main loop; without one the runner keeps its own dispatcher thread.
  using UiPoster = std::function<void(std::function<void()>)>;

  // The table must outlive the runner and is not changed while it runs.
  explicit CommandRunner(const CommandTable& table, std::size_t workers = 8, UiPoster ui = {});
  // Runs the calls already queued, then joins the threads.
  ~CommandRunner();

  // Answers exactly once through done, on the thread that ran the command (or at once on the
  // calling thread when the shell refuses the call).
  void submit(const std::string& name, Json args, std::function<void(Outcome)> done);
  // submit() and wait for the answer.
  Outcome call(const std::string& name, Json args);

 private:
  const CommandTable& table_;
  TaskPool workers_;
  std::unique_ptr<TaskPool> own_dispatcher_;
  UiPoster ui_;
};

}  // namespace lm
