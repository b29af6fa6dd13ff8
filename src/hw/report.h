#pragma once
// The encoder choice every video encode uses, and the full hardware detection result.
#include <string>
#include <vector>

#include "core/json.h"

namespace lm {

struct GpuInfo {
  std::string name;
  std::string vendor;        // "nvidia", "amd", "intel", "unknown"
  std::string vendor_label;  // "NVIDIA", "AMD", "Intel", "未知厂商"
  std::string driver;
};

struct EncoderChoice {
  std::string name = "libx264";
  std::string label = "CPU 软件编码 (libx264)";
  std::string kind = "cpu";  // "gpu" or "cpu"
  std::string vendor = "cpu";
  std::vector<std::string> opts;
};

struct HardwareReport {
  std::vector<GpuInfo> gpus;
  EncoderChoice encoder;
  std::vector<std::string> candidates;
  std::vector<std::string> logs;
  std::string ffmpeg;
  std::string ffprobe;
};

// Members in their documented order.
OJson to_json(const GpuInfo& gpu);
OJson to_json(const EncoderChoice& encoder);
OJson to_json(const HardwareReport& report);

}  // namespace lm
