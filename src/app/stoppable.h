#pragma once
// The terminal modes without a job slot (self-test, hardware check) stopped by Ctrl-C or a
// service manager's SIGTERM, the way a headless run stops.
#include <functional>

#include "core/job.h"

namespace lm {

// Runs body on a thread of its own while this thread takes the stop signals. On a stop the
// cancel flag is set and every child of the program is killed (no new one can start), body gets
// up to 5 s to wind down, and the answer is kStoppedStatus (SIGINT) or kTerminatedStatus
// (SIGTERM); the process ends at once when body has not returned by then. Otherwise the
// answer is body's. Call it before any other thread starts.
int run_stoppable(const std::function<int(const CancelFlag&)>& body);

}  // namespace lm
