#pragma once
// The component installation with the tool search's answer handed in, so that it can run
// where the system's own ffmpeg would otherwise always be found. install_ffmpeg passes
// locate_tools().
#include "core/events.h"
#include "core/json.h"
#include "core/result.h"
#include "media/backend.h"
#include "media/tools.h"

namespace lm {

Result<OJson> install_ffmpeg_with(Backend& backend, EventSink* events, const ToolPaths& located);

}  // namespace lm
