#pragma once
// A job's temporary folder, removed however the job body returns.
#include <string>
#include <utility>

#include "core/paths.h"

namespace lm {

class ScopedTempFolder {
 public:
  explicit ScopedTempFolder(std::string path) : path_(std::move(path)) {}
  ~ScopedTempFolder() { remove_job_temp_dir(path_); }
  ScopedTempFolder(const ScopedTempFolder&) = delete;
  ScopedTempFolder& operator=(const ScopedTempFolder&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace lm
