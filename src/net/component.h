#pragma once
// Installing the ffmpeg component: download (verified against its provisioned digest),
// unpack, record the folder, switch Backend's tool pair.
#include "core/events.h"
#include "core/json.h"
#include "core/result.h"
#include "media/backend.h"

namespace lm {

// The install_ffmpeg command body: {"ok":true,"dir","ffmpeg","ffprobe"} or a text beginning
// "组件安装失败". Progress lines go to the window as lm://ffmpeg events.
Result<OJson> install_ffmpeg(Backend& backend, EventSink* events);

}  // namespace lm
