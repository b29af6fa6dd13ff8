#pragma once
// The reception's bookkeeping for one connection whose request is still being read, shared by
// both sides: only reading the socket and waiting on many of them differ per system.
#include <chrono>
#include <cstddef>
#include <string>

#include "platform/reception.h"

namespace lm::platform {

using ReceptionClock = std::chrono::steady_clock;

// After a refusal, at most this much is read and dropped (for at most two seconds), so an
// ordinary client that sends its body before reading gets to see the answer.
inline constexpr std::size_t kDrainBytes = 8 * 1024 * 1024;

struct PendingRequest {
  Socket socket = -1;
  ReceptionClock::time_point due;
  std::string bytes;
  bool draining = false;    // refused and answered; input is dropped until the peer leaves
  std::size_t dropped = 0;  // bytes dropped while draining
};

// Takes the bytes of one read; false when this pass should read no more (a limit was hit).
bool take_bytes(PendingRequest& p, const char* data, std::size_t size, const ReceptionRules& rules);

// What follows a pass of reads.
struct NextStep {
  enum class Kind { KeepReading, Refuse, HandOff, Close } kind = Kind::KeepReading;
  std::string answer;  // for Refuse
};
NextStep judge_pending(const PendingRequest& p, const ReceptionRules& rules);

// After the refusal was sent: input is dropped from now on, for two seconds at most.
void start_draining(PendingRequest& p);

// Milliseconds until due, between 0 and 1000.
int wait_ms_until(ReceptionClock::time_point due);

}  // namespace lm::platform
