#pragma once
// Short tool runs whose whole output is wanted (probes, adapter queries, test encodes).
#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.h"
#include "platform/process.h"

namespace lm {

struct Captured {
  std::optional<int> exit_code;  // absent when killed for the time limit (or by a signal)
  std::string out;               // decoded by decode_tool_output
  std::string err;
  bool timed_out = false;
  bool cancelled = false;  // killed because `cancel` became true
};

// Error: the OS error text when the program cannot be started. The child is killed at the
// time limit or soon after `cancel` (may be null) becomes true; what it wrote until then is kept.
Result<Captured> run_captured(const platform::Command& command, std::chrono::milliseconds limit,
                              const std::atomic<bool>* cancel = nullptr);

// UTF-8 as is; else the local Chinese code page (strict); else UTF-8 with replacements.
std::string decode_tool_output(std::string_view bytes);

}  // namespace lm
