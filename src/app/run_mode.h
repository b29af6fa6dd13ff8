#pragma once
// The headless job runner: `lumerra --run single|multi|transcode --req FILE` ("-" reads
// standard input; the file holds the request object itself). The same start sequence, job
// slot and job thread as the window; Ctrl-C (SIGINT) or SIGTERM sets the cancel flag and the
// runner waits for the job to wind down.
#include <iosfwd>
#include <memory>
#include <string>
#include <vector>

#include "core/app_state.h"
#include "core/events.h"
#include "core/json.h"
#include "hw/hardware_cache.h"
#include "media/backend.h"

namespace lm {

using StartCommand = Result<OJson> (*)(AppState&, const Backend&, HardwareCache&,
                                       std::shared_ptr<EventSink>, const Json&);

// Starts one job with `start`, shows its events on `out` and waits for its end. SIGINT and
// SIGTERM are caught for the duration of the call and cancel the job. Answers the exit
// status: 143 after SIGTERM, 130 stopped, 2 refused or failed, 1 some outputs failed, 0
// otherwise.
int run_headless(StartCommand start, const Json& request, const Backend& backend,
                 std::ostream& out, std::ostream& err, bool terminal);

// The Mode::Run entry: reads the arguments and the request, locates the tools, runs.
int run_mode(const std::vector<std::string>& args);

}  // namespace lm
