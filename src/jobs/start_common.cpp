#include "jobs/start_common.h"

#include "hw/detect.h"

namespace lm {

Result<OJson> launch_job(AppState& state, const Backend& backend, HardwareCache& hardware,
                         std::shared_ptr<EventSink> events, const std::string& name,
                         const BindBody& bind) {
  const ToolPaths tools = backend.tools();
  JobContext ctx;
  ctx.events = std::move(events);
  ctx.job = name;
  // The encoder is chosen on the job thread, once the slot is claimed: a second start
  // meanwhile is refused as busy and never runs a detection of its own.
  return state.start_job(std::move(ctx), [&hardware, tools, bind](const JobContext& job) {
    return bind(tools, encoder_for_job(hardware))(job);
  });
}

}  // namespace lm
