#pragma once
// The search behind find_tool, over places handed in as values so it can be tried on any
// folder layout: find_tool fills them from the environment, the program's location, the
// registry store and the working folder.
#include <optional>
#include <string>
#include <vector>

namespace lm {

struct ToolPlaces {
  std::optional<std::string> override_value;  // LUMERRA_FFMPEG / LUMERRA_FFPROBE
  std::optional<std::string> program_dir;     // folder of the running program; "." when unknown
  std::optional<std::string> registry_value;  // raw stored folder, before cleaning
  std::optional<std::string> working_dir;
  std::optional<std::string> search_path;  // PATH; its relative entries are never searched
};

// The stored folder as the search uses it: size 1..32,767 bytes, NULs at both ends removed,
// trimmed, double quotes at both ends removed, trimmed again. Nothing when unusable or empty.
std::optional<std::string> clean_tool_folder_value(const std::string& raw);

// Candidate folders in search order, duplicates (same_path_text) removed.
std::vector<std::string> candidate_folders(const ToolPlaces& places);

// file_name is the executable's name (tool + the platform's suffix). A candidate that another
// user could have placed or could change (platform::safe_to_run) is passed over.
std::optional<std::string> search_tool(const std::string& file_name, const ToolPlaces& places);

}  // namespace lm
