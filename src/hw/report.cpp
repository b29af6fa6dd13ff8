/*
 * Turns the detection result into JSON, the report's overload building on those for an adapter and
 * an encoder choice. Keys are assigned in the order they should appear, and vendor_label is
 * written as "vendorLabel".
 */
#include "hw/report.h"

namespace lm {

OJson to_json(const GpuInfo& gpu) {
  OJson out = OJson::object();
  out["name"] = gpu.name;
  out["vendor"] = gpu.vendor;
  out["vendorLabel"] = gpu.vendor_label;
  out["driver"] = gpu.driver;
  return out;
}

OJson to_json(const EncoderChoice& encoder) {
  OJson out = OJson::object();
  out["name"] = encoder.name;
  out["label"] = encoder.label;
  out["kind"] = encoder.kind;
  out["vendor"] = encoder.vendor;
  out["opts"] = encoder.opts;
  return out;
}

OJson to_json(const HardwareReport& report) {
  // Created as an array up front so that a report without adapters gives [] and not null.
  OJson gpus = OJson::array();
  for (const GpuInfo& gpu : report.gpus) gpus.push_back(to_json(gpu));
  OJson out = OJson::object();
  out["gpus"] = std::move(gpus);
  out["encoder"] = to_json(report.encoder);
  out["candidates"] = report.candidates;
  out["logs"] = report.logs;
  out["ffmpeg"] = report.ffmpeg;
  out["ffprobe"] = report.ffprobe;
  return out;
}

}  // namespace lm
