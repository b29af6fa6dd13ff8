#pragma once
// Ending the program while a job may still run (window closed, SIGINT or SIGTERM).
#include "core/app_state.h"

namespace lm {

// Tells a running job to stop, kills every child of the program (a command waiting on one,
// such as a hardware detection, returns at once; no new child can start) and waits up to 5 s
// for the job thread to finish (its temporary folder removed). True when no job runs any more. False when the job
// is still running: the caller must then end the process with exit_now(), since destroying
// AppState would wait for the job without limit.
bool wind_down_job(AppState& state);

// Flushes the standard streams and ends the process without running destructors or joining
// threads. Children started by the process's threads die with it.
[[noreturn]] void exit_now(int status);

}  // namespace lm
