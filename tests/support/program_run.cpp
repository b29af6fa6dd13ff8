#include "support/program_run.h"

#include <thread>

namespace lm::testing {

std::optional<platform::ExitStatus> wait_exit(platform::Child& child, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    auto status = child.try_wait();
    if (!status) return std::nullopt;
    if (*status) return **status;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return std::nullopt;
}

std::optional<ServeAddress> read_serve_address(platform::PipeReader& out) {
  ServeAddress address;
  char c = 0;
  while (out.read(&c, 1) == 1 && c != '\n') address.line += c;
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
