#pragma once
// Choosing the H.264 encoder: adapters listed, hardware encoders tried with a tiny test
// encode, libx264 as the fallback; the result cached in a HardwareCache for the program run.
#include "hw/hardware_cache.h"
#include "core/events.h"
#include "hw/report.h"
#include "media/tools.h"

namespace lm {

// Never fails: every problem becomes a log line and, at worst, libx264.
HardwareReport detect_encoder(const ToolPaths& tools);

// The cached choice, or a fresh detection (cached) when none ran yet.
EncoderChoice encoder_for_job(HardwareCache& cache);

// Command bodies. detect_hardware sends its log lines through the window after detecting.
OJson detect_hardware(HardwareCache& cache, EventSink* events);
// The cached report, or null.
OJson current_hardware(const HardwareCache& cache);

}  // namespace lm
