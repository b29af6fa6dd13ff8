#pragma once
// The stop requests of a terminal or service manager (Ctrl-C, SIGTERM on Linux), taken
// synchronously instead of in a handler.
#include <chrono>

namespace lm::platform {

class StopSignals {
 public:
  // Blocks the stop signals for the calling thread and every thread it starts afterwards;
  // create it before starting any thread.
  StopSignals();
  // Restores the previous signal mask of the calling thread. On Windows a console close,
  // logoff or shutdown is held in its handler until this runs (the system would otherwise end
  // the process when the handler returns): destroy it once the program has wound down.
  ~StopSignals();
  StopSignals(const StopSignals&) = delete;
  StopSignals& operator=(const StopSignals&) = delete;

  // Waits up to timeout; true when a stop signal arrived.
  bool wait(std::chrono::milliseconds timeout);
  // True once a stop taken by wait was a termination request (SIGTERM) rather than an
  // interrupt from the terminal (Ctrl-C): the exit status differs.
  bool terminated() const { return terminated_; }

 private:
  alignas(8) unsigned char previous_mask_[128];  // the OS signal set, opaque here
  bool terminated_ = false;
};

}  // namespace lm::platform
