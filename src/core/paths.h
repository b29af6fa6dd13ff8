#pragma once
// Where the program keeps things on disk, how typed folder paths are normalised, and how a
// material folder is listed. Plain functions without state; safe from any thread.
#include <cstdint>
#include <string>
#include <vector>

#include "core/result.h"

namespace lm {

inline const std::vector<std::string>& picture_exts() {
  static const std::vector<std::string> v{"jpg", "jpeg", "jpe", "jfif", "png", "bmp", "webp"};
  return v;
}
inline const std::vector<std::string>& audio_exts() {
  static const std::vector<std::string> v{"mp3", "wav", "aac", "m4a", "flac", "ogg", "wma", "ape"};
  return v;
}
// Videos the desktop's player may be handed (open_file), besides pictures and audio.
inline const std::vector<std::string>& video_exts() {
  static const std::vector<std::string> v{"mp4", "m4v", "mov", "mkv", "avi", "webm", "wmv", "flv"};
  return v;
}

std::string exe_dir();     // folder of the running executable, "." when unknown
std::string data_dir();    // resolved anew on every call; created where the rules say
// The folder for what belongs to this machine alone and must not travel with a roaming
// profile (gigabytes of cache, temporary folders, the downloaded tools): "Lumerra" inside
// LOCALAPPDATA (by the rules of APPDATA), else platform::fallback_local_dir(), else data_dir().
// Resolved anew on every call and created private.
std::string local_dir();
std::string temp_root();   // local_dir + "/temp" (not created here)
// local_dir + "/cache", created. When it cannot be created, or is a link, another user's or
// writable by others, the answer lies below the null device so that nothing is read, written
// or deleted there.
std::string cache_dir();
// The same folder with the reason for a refusal (platform::make_private_dirs).
Result<std::string> private_cache_dir();

// Joins a folder and a name with the system's separator (no doubled separator).
std::string join_path(const std::string& folder, const std::string& name);
// File name (last component) and stem/extension of a path, as text.
std::string file_name(const std::string& path);
std::string file_stem(const std::string& path);       // name without its last extension
std::string file_extension(const std::string& path);  // last extension without the dot, or ""
std::string parent_folder(const std::string& path);   // "" when the path has none

// path itself when it is empty or absolute, else the working folder joined with it (path
// itself when the working folder cannot be read).
std::string absolute_path(const std::string& path);

// Trims, strips surrounding double quotes and a leading "\\?\" before an absolute local path
// (other forms, such as "\\?\UNC\server\...", stay whole: without the head they would read
// as relative paths); backslashes stay on Linux.
std::string normalize_path(const std::string& text);

// Refuses a path that leads to another machine or to a device (platform::
// is_remote_or_device_path) before anything looks at it. Error: "不支持网络路径或设备路径：" + path.
Status check_local_path(const std::string& path);

struct DirListing {
  std::string dir;
  std::vector<std::string> images;  // full paths, byte order
  std::vector<std::string> audios;  // full paths, byte order
  std::vector<std::string> subDirs; // names, byte order
  // Lossy names of entries skipped because they are not valid UTF-8; the job logs them.
  std::vector<std::string> non_utf8;
};

Result<DirListing> list_dir(const std::string& folder);
// Sub-folder names only; names that are not valid UTF-8 are skipped and, when asked for,
// added to *non_utf8 (lossy) so the caller can warn about them.
Result<std::vector<std::string>> list_subdirs(const std::string& folder,
                                              std::vector<std::string>* non_utf8 = nullptr);
// The warn line for skipped non-UTF-8 names, or "" when there are none.
std::string non_utf8_warning(const std::vector<std::string>& names);

// n characters of "abcdefghijklmnopqrstuvwxyz0123456789".
std::string random_token(std::size_t n);
// temp_root/prefix_XXXXXXXX, created; the error is the system's text.
Result<std::string> make_job_temp_dir(const std::string& prefix);
// Deletes the folder only when it lies inside temp_root (component-wise); errors ignored.
void remove_job_temp_dir(const std::string& folder);
// The file inside a job's temporary folder whose lock marks the folder as a live run's.
inline constexpr const char* kAliveFile = ".alive";
// Once LOCALAPPDATA is in use, settles what an earlier version kept in the roaming data
// folder: its downloaded tools ("bin") move to the local folder, and the stored tool folder
// with them; its clip cache and the temporary folders of runs no longer alive are removed.
// Call at start, before the tools are looked up. Nothing is done when the two folders are one;
// errors are ignored.
void settle_local_folders();

// Removes what runs that are no longer alive (killed, crashed) left behind: temporary
// folders whose lock is free (or that never got one and are older than ten minutes), and
// part files whose lock is free in the clip cache (any "*.part") and, when given, in an output
// folder (".lm_*.part"). What a live run holds is never touched; errors are ignored.
void remove_dead_leftovers(const std::string& output_folder = {});

}  // namespace lm
