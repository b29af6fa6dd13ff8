#pragma once
// The tool pair the program found at start-up (or installed later), shared by every command.
// Safe to use from any thread.
#include <mutex>
#include <string>

#include "media/tools.h"

namespace lm {

class Backend {
 public:
  explicit Backend(ToolPaths tools = {}) : ffmpeg_(tools.ffmpeg), ffprobe_(tools.ffprobe) {}
  ToolPaths tools() const;  // a copy (logs empty)
  void set_tools(std::string ffmpeg, std::string ffprobe);

 private:
  mutable std::mutex mutex_;
  std::string ffmpeg_;   // guarded by mutex_
  std::string ffprobe_;  // guarded by mutex_
};

}  // namespace lm
