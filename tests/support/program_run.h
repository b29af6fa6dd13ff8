#pragma once
// Helpers for tests that run the real program as a child process while they talk to it.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "platform/process.h"

namespace lm::testing {

// A program run through platform::run_process on a thread of its own, so the test can read
// its output, signal it and wait for its end meanwhile. The program's pid is learnt from a
// shell that prints its own and then becomes the program. The environment is taken when the
// constructor returns. Dropping the object kills the program (and its process group).
class ProgramRun {
 public:
  explicit ProgramRun(platform::Command command);
  ~ProgramRun();
  ProgramRun(const ProgramRun&) = delete;
  ProgramRun& operator=(const ProgramRun&) = delete;

  // Empty when the program started; else why not.
  const std::string& start_error() const { return start_error_; }
  bool started() const { return start_error_.empty(); }
  int pid() const { return pid_; }

  // Sends a signal; false when the program has already ended.
  bool signal(int number);
  // The exit status once ended; nothing when still running after the limit.
  std::optional<platform::ExitStatus> wait_exit(std::chrono::milliseconds limit);
  bool running();
  // The next line of standard output without its "\n"; nothing when the stream ended or the
  // limit passed first.
  std::optional<std::string> next_line(std::chrono::milliseconds limit = std::chrono::seconds(60));
  // Standard error as written so far (all of it once ended).
  std::string err();
  // Waits for the end (up to the limit) and answers all of standard error.
  std::string err_at_end(std::chrono::milliseconds limit);

 private:
  void run(platform::Command command);
  void take_out(std::string_view bytes);

  std::mutex mutex_;
  std::condition_variable changed_;
  std::string out_;      // after the pid line; guarded by mutex_
  std::string err_;      // guarded by mutex_
  bool pid_known_ = false;
  bool ended_ = false;   // guarded by mutex_
  std::optional<platform::ExitStatus> status_;  // guarded by mutex_
  int pid_ = -1;
  std::string start_error_;
  std::atomic<bool> cancel_{false};
  std::thread thread_;
};

// The one line `lumerra --serve` prints, "http://127.0.0.1:PORT/?token=TOKEN", read from its
// standard output, and the parts of it; nothing when the line has another form.
struct ServeAddress {
  std::string line;
  int port = 0;
  std::string token;
};
std::optional<ServeAddress> read_serve_address(ProgramRun& program);

}  // namespace lm::testing
