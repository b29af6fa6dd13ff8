/*
 * Hands out and replaces both tool paths under one lock, so a reader never gets halves of two
 * different pairs.
 */
#include "media/backend.h"

namespace lm {

ToolPaths Backend::tools() const {
  std::lock_guard lock(mutex_);
  ToolPaths paths;
  paths.ffmpeg = ffmpeg_;
  paths.ffprobe = ffprobe_;
  return paths;
}

void Backend::set_tools(std::string ffmpeg, std::string ffprobe) {
  std::lock_guard lock(mutex_);
  ffmpeg_ = std::move(ffmpeg);
  ffprobe_ = std::move(ffprobe);
}

}  // namespace lm
