#pragma once
// The detection with its outside sources and time limits spelled out, so that tests can
// point it at fake programs and short limits. Production code uses the defaults through
// hw/detect.h.
#include <chrono>

#include "hw/adapters.h"
#include "hw/detect.h"
#include "hw/encoders.h"

namespace lm {

struct DetectOptions {
  AdapterSources adapters;                         // lspci, /sys root, 20 s
  std::chrono::milliseconds listing_limit{20000};  // `ffmpeg -encoders`
  std::chrono::milliseconds test_limit = kTestEncodeLimit;
};

HardwareReport detect_encoder(const ToolPaths& tools, const DetectOptions& options);
EncoderChoice encoder_for_job(HardwareCache& cache, const DetectOptions& options);
OJson detect_hardware(HardwareCache& cache, EventSink* events, const DetectOptions& options);

// The adapter records of a listing, classified, with their "显卡: …" lines (or the line for
// none) appended to logs.
std::vector<GpuInfo> classify_adapters(const std::vector<AdapterEntry>& adapters,
                                       std::vector<std::string>& logs);

}  // namespace lm
