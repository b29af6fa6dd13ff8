#pragma once
// Which executables "ffmpeg" and "ffprobe" mean.
#include <optional>
#include <string>
#include <vector>

namespace lm {

struct ToolPaths {
  std::string ffmpeg = "ffmpeg";    // full path, or the bare name when not found
  std::string ffprobe = "ffprobe";
  std::vector<std::string> logs;    // "ffmpeg  : " + ffmpeg, "ffprobe : " + ffprobe
};

// Never fails; a tool that is not found is reported by its bare name.
ToolPaths locate_tools();
// tool is "ffmpeg" or "ffprobe".
std::optional<std::string> find_tool(const std::string& tool);
// "Found": the path names an existing regular file (links followed). A bare name never does.
bool tool_found(const std::string& path);

}  // namespace lm
