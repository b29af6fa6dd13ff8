#pragma once
// Helpers for tests that run the real program as a child process.
#include <chrono>
#include <optional>
#include <string>

#include "platform/process.h"

namespace lm::testing {

// Waits for the child to end; nothing when it is still running after the limit.
std::optional<platform::ExitStatus> wait_exit(platform::Child& child, std::chrono::milliseconds limit);

// The one line `lumerra --serve` prints, "http://127.0.0.1:PORT/?token=TOKEN", read from its
// standard output, and the parts of it; nothing when the line has another form.
struct ServeAddress {
  std::string line;
  int port = 0;
  std::string token;
};
std::optional<ServeAddress> read_serve_address(platform::PipeReader& out);

}  // namespace lm::testing
