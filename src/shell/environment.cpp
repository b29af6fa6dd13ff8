/*
 * Gathers the program's version, paths, tool availability and media choices into one JSON object,
 * built afresh on each call.
 */
#include "shell/environment.h"

#include "core/paths.h"
#include "core/settings.h"
#include "core/version.h"
#include "render/clip.h"
#include "render/join.h"

namespace lm {
namespace {

// Works for any range whose entries have an id and a label, keeping their order; an empty range
// gives [] and not null.
OJson name_label_list(const auto& entries) {
  OJson list = OJson::array();
  for (const auto& e : entries) list.push_back(OJson{{"id", e.id}, {"label", e.label}});
  return list;
}

}  // namespace

OJson get_env(const Backend& backend) {
  // One copy serves both the paths and the found flags, so they describe the same tools.
  const ToolPaths tools = backend.tools();
  OJson env;
  env["version"] = display_version();
  env["exeDir"] = exe_dir();
  env["dataDir"] = data_dir();
  env["tempDir"] = temp_root();
  env["configPath"] = config_path();
  env["ffmpeg"] = tools.ffmpeg;
  env["ffprobe"] = tools.ffprobe;
  env["ffmpegOk"] = tool_found(tools.ffmpeg);
  env["ffprobeOk"] = tool_found(tools.ffprobe);
  env["imageExts"] = picture_exts();
  env["audioExts"] = audio_exts();
  env["effects"] = name_label_list(effects());
  env["transitions"] = name_label_list(transitions());
  env["title"] = window_title();
  return env;
}

}  // namespace lm
