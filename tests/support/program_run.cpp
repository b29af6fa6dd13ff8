/*
 * Runs a child process on a worker thread and lets the test thread talk to it through state kept
 * under one mutex. The worker's callbacks append output and notify the condition variable; the
 * waiting methods sleep on it until their condition, the end of the process or a time limit. The
 * constructor returns only once the pid is known or the run has ended.
 */
#include "support/program_run.h"

#include <signal.h>

namespace lm::testing {

ProgramRun::ProgramRun(platform::Command command) {
  // The shell prints its pid, then replaces itself with the program under that same pid.
  platform::Command wrapped{"sh", {"-c", "echo $$; exec \"$0\" \"$@\"", command.program}};
  // After the -c script, sh takes the next argument as $0 and the rest as $@, so arguments with
  // spaces or quotes reach the program unchanged.
  wrapped.args.insert(wrapped.args.end(), command.args.begin(), command.args.end());
  thread_ = std::thread([this, wrapped = std::move(wrapped)] { run(wrapped); });
  std::unique_lock lock(mutex_);
  changed_.wait(lock, [&] { return pid_known_ || ended_; });
  if (!pid_known_ && start_error_.empty()) start_error_ = "no pid line: " + err_;
}

ProgramRun::~ProgramRun() {
  // The cancel flag makes run_process end the child; join() then keeps the members alive until the
  // worker has finished with them.
  cancel_ = true;
  thread_.join();
}

void ProgramRun::run(platform::Command command) {
  platform::RunOptions options;
  options.command = std::move(command);
  options.cancel = &cancel_;
  options.on_stdout = [this](std::string_view bytes) { take_out(bytes); };
  options.on_stderr = [this](std::string_view bytes) {
    std::lock_guard lock(mutex_);
    err_.append(bytes);
    changed_.notify_all();
  };
  auto ran = platform::run_process(options);
  std::lock_guard lock(mutex_);
  if (!ran) start_error_ = ran.error().text;
  if (ran) status_ = ran->status;
  ended_ = true;
  changed_.notify_all();
}

void ProgramRun::take_out(std::string_view bytes) {
  std::lock_guard lock(mutex_);
  out_.append(bytes);
  if (!pid_known_) {
    const auto newline = out_.find('\n');
    // Output arrives in arbitrary pieces, so the pid line may still be incomplete. Bytes after its
    // newline stay in out_ as the program's own output.
    if (newline == std::string::npos) return;
    pid_ = std::stoi(out_.substr(0, newline));
    out_.erase(0, newline + 1);
    pid_known_ = true;
  }
  changed_.notify_all();
}

bool ProgramRun::signal(int number) {
  std::lock_guard lock(mutex_);
  // Once the process has ended its pid may belong to another one, so no signal is sent.
  if (ended_ || pid_ <= 0) return false;
  return ::kill(pid_, number) == 0;
}

std::optional<platform::ExitStatus> ProgramRun::wait_exit(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  changed_.wait_for(lock, limit, [&] { return ended_; });
  return status_;
}

bool ProgramRun::running() {
  std::lock_guard lock(mutex_);
  return !ended_;
}

std::optional<std::string> ProgramRun::next_line(std::chrono::milliseconds limit) {
  std::unique_lock lock(mutex_);
  // The end also wakes the wait, but a complete line still in out_ is returned first. An
  // unfinished last line is not returned.
  changed_.wait_for(lock, limit, [&] { return ended_ || out_.find('\n') != std::string::npos; });
  const auto newline = out_.find('\n');
  if (newline == std::string::npos) return std::nullopt;
  std::string line = out_.substr(0, newline);
  out_.erase(0, newline + 1);
  return line;
}

std::string ProgramRun::err() {
  std::lock_guard lock(mutex_);
  return err_;
}

std::string ProgramRun::err_at_end(std::chrono::milliseconds limit) {
  wait_exit(limit);
  return err();
}

std::optional<ServeAddress> read_serve_address(ProgramRun& program) {
  ServeAddress address;
  address.line = program.next_line().value_or("");
  const std::string head = "http://127.0.0.1:";
  const auto slash = address.line.find("/?token=");
  if (address.line.rfind(head, 0) != 0 || slash == std::string::npos) return std::nullopt;
  try {
    address.port = std::stoi(address.line.substr(head.size(), slash - head.size()));
  } catch (const std::exception&) {
    return std::nullopt;
  }
  address.token = address.line.substr(slash + 8);
  return address;
}

}  // namespace lm::testing
