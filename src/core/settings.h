#pragma once
// The settings file and the environment commands. Nothing is cached: every call resolves its
// folders and files again, so a settings file edited by hand is seen by the next call. All
// functions are safe to call from several threads at once; two concurrent saves each write
// the whole file and the later one wins.
#include <cstdint>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/result.h"

namespace lm {

// The two folders the settings candidates hang off. The real ones come from exe_dir() and
// data_dir(); tests pass their own.
struct SettingsPlaces {
  std::string exe_dir;
  std::string data_dir;
};
SettingsPlaces current_settings_places();

// The candidate files in order of preference: beside the program in "data", in "data" of the
// program folder's parent (a portable install), then in the data folder. The first two count
// only while their "data" folder already exists and no other user could change it
// (platform::safe_from_other_users).
std::vector<std::string> config_candidates(const SettingsPlaces& places);

// The first candidate whose folder can be written (probed each time by creating a small
// ".w." file of a fresh random name, never through an existing name or link);
// "lumerra.json" in the data folder when none can. May create the data folder, never the
// "data" folders beside the program.
std::string config_path(const SettingsPlaces& places);
std::string config_path();

// The first candidate that reads as UTF-8 JSON without a byte-order mark, unchanged; an empty
// object when none does. Never fails.
OJson load_config(const SettingsPlaces& places);
OJson load_config();

// Writes cfg (any value) to config_path in the stored-file form, through a temporary file
// renamed over the target, so a failed write never leaves a partial file. Answers the path;
// fails with "写入配置失败 " + path + ": " + the system's error.
Result<std::string> save_config(const Json& cfg, const SettingsPlaces& places);
Result<std::string> save_config(const Json& cfg);

// The folder summary of list_dir, or its error text.
Result<OJson> scan_dir(const std::string& path);

// {"dir","files","bytes"} over the regular files directly in the cache folder; zeros when it
// cannot be read or is refused (private_cache_dir).
OJson cache_info();
// Deletes the regular files directly in the cache folder and answers how many went; folders
// stay. Fails with "读取缓存目录失败: " + error when the folder cannot be read or is refused
// (private_cache_dir); a refused folder is never emptied.
Result<std::uint64_t> clear_cache();

}  // namespace lm
