#include "jobs/start_common.h"

#include "hw/detect.h"

namespace lm {

Result<OJson> launch_job(AppState& state, const Backend& backend, HardwareCache& hardware,
                         std::shared_ptr<EventSink> window, const std::string& name,
                         const BindBody& bind) {
  const EncoderChoice encoder = encoder_for_job(hardware);
  const ToolPaths tools = backend.tools();
  JobContext ctx;
  ctx.window = std::move(window);
  ctx.job = name;
  return state.start_job(std::move(ctx), bind(tools, encoder));
}

}  // namespace lm
