#pragma once
// Helpers for the job tests: a fresh data folder per test, tiny material, and ffprobe checks
// of what a job wrote.
#include <string>
#include <vector>

#include "core/job.h"
#include "jobs/requests.h"
#include "support/testing.h"

namespace lm::testing {

// A temporary root with APPDATA pointing inside it, and the usual folders.
class JobFolders {
 public:
  JobFolders();
  std::string pictures() const { return root_.file("图片 it's"); }
  std::string audio() const { return root_.file("音乐"); }
  std::string stickers() const { return root_.file("stickers"); }
  std::string output() const { return root_.file("out"); }
  std::string data() const { return root_.file("appdata"); }
  std::string file(const std::string& name) const { return root_.file(name); }

 private:
  TempDir root_;
  ScopedEnv appdata_;
};

// A request of tiny sizes (160x120, 5 fps, 0.4 s per picture, selected zoom-in).
SingleRequest tiny_single(const JobFolders& folders, const std::string& plan);

struct JobRun {
  Result<JobStats> result;
  std::vector<std::string> logs;
  std::vector<std::string> rows;
  bool logged(const std::string& line) const;  // an exact "[level] text" line
};
// Runs the images-to-video body on this thread with Debian's ffmpeg and libx264.
JobRun run_single(const SingleRequest& req);

// Regular files directly in a folder, by name in byte order.
std::vector<std::string> file_names(const std::string& folder);
// Container duration in seconds (ffprobe), -1 when unreadable.
double media_seconds(const std::string& file);
// Codec names of the streams, comma-joined in stream order ("h264,aac").
std::string codecs(const std::string& file);
// Files anywhere below a folder whose names end with the suffix.
std::vector<std::string> files_ending(const std::string& folder, const std::string& suffix);

}  // namespace lm::testing
