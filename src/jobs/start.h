#pragma once
// The three start commands: read and check the request, claim the job slot and start the job
// thread, which takes the encoder choice first. The hardware cache must outlive the job. Answer {"ok":true,"message":"任务已启动"} or an error text.
#include <memory>

#include "core/app_state.h"
#include "hw/hardware_cache.h"
#include "media/backend.h"
#include "core/events.h"
#include "core/json.h"

namespace lm {

// events may be null (no sink: lines are collected in the job context).
Result<OJson> start_single(AppState& state, const Backend& backend, HardwareCache& hardware,
                           std::shared_ptr<EventSink> events, const Json& req);
Result<OJson> start_multi(AppState& state, const Backend& backend, HardwareCache& hardware,
                          std::shared_ptr<EventSink> events, const Json& req);
Result<OJson> start_transcode(AppState& state, const Backend& backend, HardwareCache& hardware,
                              std::shared_ptr<EventSink> events, const Json& req);

}  // namespace lm
