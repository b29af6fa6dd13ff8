/*
 * Finds the ffmpeg and ffprobe executables. find_tool gathers the places to look, and search_tool
 * tries them in a fixed order: the override, the folders from candidate_folders, then PATH. The
 * first file that passes usable_tool ends the search, so the order of the places decides which
 * installation is used. locate_tools runs this for both tools and records the outcome in its log
 * lines.
 */
#include "media/tools.h"

#include <filesystem>
#include <system_error>

#include "core/paths.h"
#include "core/text.h"
#include "media/tool_search.h"
#include "platform/native_path.h"
#include "platform/platform.h"

namespace lm {

namespace {

constexpr int kProgramFolderLevels = 7;  // the program's folder and up to six ancestors
constexpr std::size_t kMaxStoredValue = 32767;

std::string strip_char(std::string_view text, char c) {
  while (!text.empty() && text.front() == c) text.remove_prefix(1);
  while (!text.empty() && text.back() == c) text.remove_suffix(1);
  return std::string(text);
}

// A program someone else could have placed or could swap would run as this user.
bool usable_tool(const std::string& path) {
  return platform::is_runnable_file(path) && platform::safe_to_run(path);
}

}  // namespace

// The size limit applies to the raw value, before anything is stripped. The last trim is for
// blanks inside the quotes: "D:\tools " in quotes with a trailing NUL loses the NUL, then the
// quotes, then the blank, leaving D:\tools.
std::optional<std::string> clean_tool_folder_value(const std::string& raw) {
  if (raw.empty() || raw.size() > kMaxStoredValue) return std::nullopt;
  std::string text = strip_char(raw, '\0');
  text = trim(strip_char(trim(text), '"'));
  if (text.empty()) return std::nullopt;
  return text;
}

// Going up from /a/b gives /a/b/bin, /a/b, /a/bin, /a and so on, so nearer folders win and each
// "bin" comes before its parent. The stored folder and the working folder follow.
std::vector<std::string> candidate_folders(const ToolPlaces& places) {
  std::vector<std::string> all;
  std::string folder = places.program_dir.value_or(".");
  for (int level = 0; level < kProgramFolderLevels; ++level) {
    all.push_back(join_path(folder, "bin"));
    all.push_back(folder);
    const std::string parent = parent_folder(folder);
    if (parent.empty() || parent == folder) break;  // the root, or "." with nothing above
    folder = parent;
  }
  if (places.registry_value) {
    if (auto cleaned = clean_tool_folder_value(*places.registry_value)) all.push_back(*cleaned);
  }
  if (places.working_dir) {
    all.push_back(join_path(*places.working_dir, "bin"));
    all.push_back(*places.working_dir);
    const std::string parent = parent_folder(*places.working_dir);
    // Of the working folder's parent only "bin" is searched, not the parent itself.
    if (!parent.empty() && parent != *places.working_dir) all.push_back(join_path(parent, "bin"));
  }

  // The first of several equal folders stays, which keeps the search order intact.
  std::vector<std::string> unique;
  for (std::string& candidate : all) {
    bool seen = false;
    for (const std::string& earlier : unique)
      seen = seen || platform::same_path_text(earlier, candidate);
    if (!seen) unique.push_back(std::move(candidate));
  }
  return unique;
}

std::optional<std::string> search_tool(const std::string& file_name, const ToolPlaces& places) {
  // The override may name the executable itself or a folder holding it. If neither is usable, the
  // search goes on as if it were unset.
  if (places.override_value) {
    const std::string& forced = *places.override_value;
    if (usable_tool(forced)) return forced;
    const std::string inside = join_path(forced, file_name);
    std::error_code error;
    if (!forced.empty() && std::filesystem::is_directory(platform::native_path(forced), error) &&
        usable_tool(inside)) {
      return inside;
    }
  }
  for (const std::string& folder : candidate_folders(places)) {
    const std::string path = join_path(folder, file_name);
    if (usable_tool(path)) return path;
  }
  if (places.search_path) {
    for (const std::string& piece : split(*places.search_path, platform::path_list_separator())) {
      const std::string folder = trim(piece);
      // A relative entry would name a folder below whatever the working folder is.
      if (!platform::is_absolute_path(folder)) continue;
      const std::string path = join_path(folder, file_name);
      if (usable_tool(path)) return path;
    }
  }
  return std::nullopt;
}

std::optional<std::string> find_tool(const std::string& tool) {
  ToolPlaces places;
  places.override_value = platform::env(("LUMERRA_" + ascii_upper(tool)).c_str());
  places.program_dir = exe_dir();
  places.registry_value = platform::read_tool_folder_value();
  std::error_code error;
  // If the working folder cannot be read, working_dir stays unset and its candidates are left out;
  // the error code form keeps this from throwing.
  const std::filesystem::path cwd = std::filesystem::current_path(error);
  if (!error) places.working_dir = platform::utf8_path(cwd);
  places.search_path = platform::env("PATH");

  std::optional<std::string> found = search_tool(tool + platform::executable_suffix(), places);
  if (!found) return std::nullopt;
  // Paths are kept as text; one that is not text becomes its lossy form.
  return lossy_utf8(*found);
}

ToolPaths locate_tools() {
  ToolPaths paths;
  // A failed search leaves the bare default name from ToolPaths in place, and the log lines, built
  // after both searches, show it.
  if (auto ffmpeg = find_tool("ffmpeg")) paths.ffmpeg = *ffmpeg;
  if (auto ffprobe = find_tool("ffprobe")) paths.ffprobe = *ffprobe;
  paths.logs = {"ffmpeg  : " + paths.ffmpeg, "ffprobe : " + paths.ffprobe};
  return paths;
}

bool tool_found(const std::string& path) {
  // A bare name is what locate_tools stores for a tool it did not find.
  return platform::native_path(path).has_parent_path() && platform::is_runnable_file(path);
}

}  // namespace lm
