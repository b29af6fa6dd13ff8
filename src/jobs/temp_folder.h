#pragma once
// A job's temporary folder, removed however the job body returns. While the object lives the
// folder's lock file is held, so other runs know it belongs to a live job.
#include <string>
#include <utility>

#include "core/paths.h"
#include "platform/files.h"

namespace lm {

class ScopedTempFolder {
 public:
  explicit ScopedTempFolder(std::string path)
      : path_(std::move(path)), alive_(platform::FileLock::acquire(join_path(path_, kAliveFile))) {}
  ~ScopedTempFolder() { remove_job_temp_dir(path_); }
  ScopedTempFolder(const ScopedTempFolder&) = delete;
  ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
  Result<platform::FileLock> alive_;  // without it the folder is removed ten minutes on
};

}  // namespace lm
