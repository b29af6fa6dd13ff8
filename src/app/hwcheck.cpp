/*
 * Runs one hardware detection and writes the result as JSON to up to two places. The tools are
 * located first, because detection runs with them and their log lines open the report's log. The
 * text is built once, so both copies are identical, and a failed write changes neither the other
 * copy nor the exit status.
 */
#include "app/hwcheck.h"

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "core/files.h"
#include "core/json.h"
#include "core/paths.h"
#include "hw/detect.h"
#include "platform/native_path.h"
#include "platform/platform.h"

namespace lm {

std::string hardware_check_text(const ToolPaths& tools, const HardwareReport& report) {
  OJson gpus = OJson::array();
  for (const GpuInfo& gpu : report.gpus) gpus.push_back(to_json(gpu));
  std::vector<std::string> logs = tools.logs;
  logs.insert(logs.end(), report.logs.begin(), report.logs.end());

  Json file = Json::object();
  file["ffmpeg"] = tools.ffmpeg;
  file["ffprobe"] = tools.ffprobe;
  // The trip through text turns the insertion-ordered OJson into Json, whose keys are sorted.
  file["gpus"] = Json::parse(dump_compact(gpus));
  file["encoder"] = Json::parse(dump_compact(to_json(report.encoder)));
  file["logs"] = logs;
  return dump_file(file);
}

int run_hardware_check(const CancelFlag& cancel) {
  const ToolPaths tools = locate_tools();
  const HardwareReport report = detect_encoder(tools);
  // Its children were killed: the report would describe a machine without encoders.
  if (cancel && cancel->load()) return 0;
  const std::string text = hardware_check_text(tools, report);

  const std::string program_folder = exe_dir();
  if (platform::may_write_beside_program(program_folder)) {
    (void)replace_file(join_path(program_folder, "hwcheck.json"), text);
  }
  // The data folder may not exist yet on a first run.
  const std::string data_folder = data_dir();
  // With an error code the call doesn't throw; if the folder can't be made, the write below fails
  // and is ignored too.
  std::error_code ec;
  std::filesystem::create_directories(platform::native_path(data_folder), ec);
  (void)replace_file(join_path(data_folder, "hwcheck.json"), text);
  return 0;
}

}  // namespace lm
