#include "render/work_picture.h"

#include <filesystem>
#include <system_error>

#include "core/paths.h"
#include "media/runner.h"
#include "platform/native_path.h"
#include "render/clip.h"
#include "render/clip_pool.h"

namespace lm {

namespace fs = std::filesystem;

WorkPictures::WorkPictures(const RenderSettings& settings, std::uint32_t width, std::uint32_t height)
    : settings_(settings), width_(width), height_(height) {}

WorkPictures::~WorkPictures() {
  std::error_code ec;
  for (const auto& [picture, slot] : slots_) {
    if (slot->made && *slot->made && !slot->made->value().empty())
      fs::remove(platform::native_path(slot->made->value()), ec);
  }
}

Result<std::string> WorkPictures::get(const std::string& picture, const std::string& effect) {
  if (settings_.temp_dir.empty() || !clip_moves(settings_, effect)) return std::string();
  Slot* slot = nullptr;
  {
    std::lock_guard lock(mutex_);
    auto& entry = slots_[picture];
    if (!entry) entry = std::make_unique<Slot>();
    slot = entry.get();
  }
  std::lock_guard lock(slot->mutex);
  // A cancelled attempt is not an answer for the next caller.
  if (!slot->made || (!*slot->made && slot->made->error().kind == ErrorKind::Cancelled)) slot->made = make(picture);
  return *slot->made;
}

Result<std::string> WorkPictures::make(const std::string& picture) {
  if (settings_.job.cancelled()) return cancelled();
  const std::string path = join_path(settings_.temp_dir, "work_" + hex16(fnv1a64(picture)) + "_" +
                                                             std::to_string(width_) + "x" +
                                                             std::to_string(height_) + ".yuv");
  const auto args = work_picture_args(settings_, picture, width_, height_, path);
  Status made = run_ffmpeg(settings_.ffmpeg, args, 0, job_hooks(settings_.job));
  std::error_code ec;
  if (made &&
      fs::file_size(platform::native_path(path), ec) != work_picture_bytes(width_, height_)) {
    made = fail("ffmpeg 未产出有效文件");
  }
  if (made) return path;
  fs::remove(platform::native_path(path), ec);
  return fail(made.error());
}

}  // namespace lm
