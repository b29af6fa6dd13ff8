#pragma once
// The source pictures of a batch of clips or of one video's pieces: each picture is decoded,
// scaled and composed by its fit mode once by ffmpeg into a raw file in the job's temporary
// folder (the work picture of a moving clip, or a still's picture), on first need or ahead of
// it, and every clip, body and seam of it reads that file. The files go with the object, or
// earlier when released.
#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/result.h"
#include "render/planes.h"
#include "render/settings.h"

namespace lm {

class WorkPictures {
 public:
  // Without a temporary folder in the settings, the object makes one of its own.
  WorkPictures(const RenderSettings& settings, std::uint32_t width, std::uint32_t height);
  ~WorkPictures();
  WorkPictures(const WorkPictures&) = delete;
  WorkPictures& operator=(const WorkPictures&) = delete;

  // The source picture of a clip of `picture` with `effect` (clip.h: the work picture, or a
  // still's), made by the first caller while later callers for the same one wait, and read
  // into memory. Safe from several threads. Errors: picture_fit's and run_ffmpeg's texts, the
  // cancel marker, "ffmpeg 未产出有效文件" for a short file, the system's text when it cannot
  // be read.
  Result<Planes> load(const std::string& picture, const std::string& effect);
  // Starts making a source that a later clip will load, on a thread of its own, so that its
  // decoding overlaps the encoding of the clips before it. Failures wait for that load.
  void prefetch(const std::string& picture, const std::string& effect);
  // Removes a source no later clip needs (a later load makes it again).
  void release(const std::string& picture, const std::string& effect);

 private:
  struct Slot {
    std::mutex mutex;
    std::optional<Result<std::string>> made;  // guarded by mutex
  };
  Slot& slot_of(const std::string& picture, const std::string& effect);
  Result<std::string> file(const std::string& picture, const std::string& effect);
  Result<std::string> make(const std::string& picture, const std::string& effect);

  const RenderSettings& settings_;
  std::uint32_t width_;
  std::uint32_t height_;
  std::string folder_;       // the job's temporary folder, or own_folder_
  std::string own_folder_;   // made here when the settings have none; removed with the object
  std::mutex mutex_;
  std::map<std::pair<std::string, bool>, std::unique_ptr<Slot>> slots_;  // guarded by mutex_
  struct Prefetch {
    std::shared_ptr<std::atomic<bool>> done;
    std::jthread thread;
  };
  std::vector<Prefetch> prefetches_;  // guarded by mutex_; joined when done or by the destructor
};

}  // namespace lm
