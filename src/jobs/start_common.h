#pragma once
// The part of the start sequence that the three start commands share: from the encoder
// choice to the running job thread.
#include <functional>
#include <memory>
#include <string>

#include "core/app_state.h"
#include "hw/hardware_cache.h"
#include "media/backend.h"
#include "core/events.h"
#include "core/job.h"
#include "hw/report.h"
#include "media/tools.h"

namespace lm {

// Binds the job body to the tool pair and encoder choice of this start.
using BindBody = std::function<JobBody(const ToolPaths&, const EncoderChoice&)>;

// Copies the tool pair, makes the JobContext, claims the slot and starts the thread, which
// first takes the encoder choice (detecting on the first start). Refusals leave the slot as
// it was. The hardware cache must outlive the job thread.
Result<OJson> launch_job(AppState& state, const Backend& backend, HardwareCache& hardware,
                         std::shared_ptr<EventSink> events, const std::string& name,
                         const BindBody& bind);

}  // namespace lm
