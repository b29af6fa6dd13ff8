#pragma once
// The work pictures of one video's pieces: each moving picture is decoded and scaled once into
// a raw file in the job's temporary folder, on first need, and every body and seam of it reads
// that file. The files go with the object.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "core/result.h"
#include "render/settings.h"

namespace lm {

class WorkPictures {
 public:
  WorkPictures(const RenderSettings& settings, std::uint32_t width, std::uint32_t height);
  ~WorkPictures();
  WorkPictures(const WorkPictures&) = delete;
  WorkPictures& operator=(const WorkPictures&) = delete;

  // The work picture of a clip's picture, made by the first caller while later callers for the
  // same picture wait; "" when the clip should read its picture itself (a still, or no
  // temporary folder). Safe from several threads. Errors: run_ffmpeg's texts, the cancel marker,
  // "ffmpeg 未产出有效文件" for a short file.
  Result<std::string> get(const std::string& picture, const std::string& effect);

 private:
  struct Slot {
    std::mutex mutex;
    std::optional<Result<std::string>> made;  // guarded by mutex
  };
  Result<std::string> make(const std::string& picture);

  const RenderSettings& settings_;
  std::uint32_t width_;
  std::uint32_t height_;
  std::mutex mutex_;
  std::map<std::string, std::unique_ptr<Slot>> slots_;  // guarded by mutex_
};

}  // namespace lm
