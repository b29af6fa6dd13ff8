/*
 * Makes each source picture once as a raw file through ffmpeg and reads it back as planes. load
 * goes through file, which finds the picture's slot and runs make under that slot's lock; prefetch
 * takes the same path on its own thread, so a later load waits on the lock or finds the result.
 * mutex_ guards the map, the folder and the prefetch list, while a slot's mutex is held for the
 * whole ffmpeg run, so different pictures can be made side by side.
 */
#include "render/work_picture.h"

#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
#include <vector>

#include "core/paths.h"
#include "media/runner.h"
#include "platform/native_path.h"
#include "render/clip.h"
#include "render/clip_pool.h"
#include "render/fit.h"
#include "render/frame.h"

namespace lm {

namespace fs = std::filesystem;

WorkPictures::WorkPictures(const RenderSettings& settings, std::uint32_t width, std::uint32_t height)
    : settings_(settings), width_(width), height_(height), folder_(settings.temp_dir) {}

WorkPictures::~WorkPictures() {
  {
    // A prefetch still running belongs to a clip that will not be made: it is waited for,
    // and stopped at once when the job is.
    std::vector<Prefetch> running;
    {
      // Swapped out so that the threads are joined without mutex_, which a running prefetch still
      // takes in file and slot_of; joining under it could deadlock.
      std::lock_guard lock(mutex_);
      running.swap(prefetches_);
    }
  }
  std::error_code ec;
  // A folder that came from the settings stays, so the files go one by one; only an own folder is
  // removed whole.
  for (const auto& [key, slot] : slots_) {
    if (slot->made && *slot->made) fs::remove(platform::native_path(slot->made->value()), ec);
  }
  if (!own_folder_.empty()) remove_job_temp_dir(own_folder_);
}

Result<Planes> WorkPictures::load(const std::string& picture, const std::string& effect) {
  auto path = file(picture, effect);
  if (!path) return fail(path.error());
  const PictureSize size = source_picture_size(width_, height_, effect);
  std::ifstream in(platform::native_path(*path), std::ios::binary);
  std::vector<std::uint8_t> bytes(Frame::byte_size(size.width, size.height));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  Planes planes(size.width, size.height);
  if (!in || !planes.fill_from_packed(bytes)) return fail(ErrorKind::Io, "ffmpeg 未产出有效文件");
  return planes;
}

void WorkPictures::prefetch(const std::string& picture, const std::string& effect) {
  Slot& slot = slot_of(picture, effect);
  {
    std::unique_lock held(slot.mutex, std::try_to_lock);
    // Being made, or made already: nothing to start.
    if (!held.owns_lock() || slot.made) return;
  }
  // The slot is unlocked again here, so another caller may make the picture first; file then just
  // returns that answer.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(mutex_);
  // done is set after the thread's last use of mutex_, so joining it under this lock cannot
  // deadlock.
  std::erase_if(prefetches_, [](const Prefetch& p) { return p.done->load(); });  // joins them
  prefetches_.push_back({done, std::jthread([this, picture, effect, done] {
                           (void)file(picture, effect);
                           *done = true;
                         })});
}

// Waits for a make in progress, then forgets the answer, a failure included.
void WorkPictures::release(const std::string& picture, const std::string& effect) {
  Slot& slot = slot_of(picture, effect);
  std::lock_guard lock(slot.mutex);
  if (slot.made && *slot.made) {
    std::error_code ec;
    fs::remove(platform::native_path(slot.made->value()), ec);
  }
  slot.made.reset();
}

WorkPictures::Slot& WorkPictures::slot_of(const std::string& picture, const std::string& effect) {
  std::lock_guard lock(mutex_);
  // The key holds only still or moving, so all moving effects of a picture share one file. Slots
  // are not erased before destruction, which keeps the returned reference valid after the lock.
  auto& entry = slots_[{picture, is_still(effect)}];
  if (!entry) entry = std::make_unique<Slot>();
  return *entry;
}

Result<std::string> WorkPictures::file(const std::string& picture, const std::string& effect) {
  {
    std::lock_guard lock(mutex_);
    if (folder_.empty()) {
      auto made = make_job_temp_dir("render");
      if (!made) return fail(made.error());
      folder_ = own_folder_ = *made;
    }
  }
  Slot* slot = &slot_of(picture, effect);
  std::lock_guard lock(slot->mutex);
  // A cancelled attempt is not an answer for the next caller.
  if (!slot->made || (!*slot->made && slot->made->error().kind == ErrorKind::Cancelled)) {
    slot->made = make(picture, effect);
  }
  return *slot->made;
}

Result<std::string> WorkPictures::make(const std::string& picture, const std::string& effect) {
  if (settings_.job.cancelled()) return cancelled();
  const PictureSize size = source_picture_size(width_, height_, effect);
  const std::string path = join_path(folder_, std::string(is_still(effect) ? "still_" : "work_") +
                                                  hex16(fnv1a64(picture)) + "_" + std::to_string(width_) +
                                                  "x" + std::to_string(height_) + ".yuv");
  const Result<Fit> fit = picture_fit(settings_, picture, width_, height_);
  if (!fit) return fail(fit.error());
  const auto args = source_picture_args(settings_, picture, width_, height_, effect, path, *fit);
  Status made = run_ffmpeg(settings_.ffmpeg, args, 0, job_hooks(settings_.job));
  std::error_code ec;
  // Raw output has one exact size; when the file is missing, file_size gives its maximum value and
  // fails this test too.
  if (made && fs::file_size(platform::native_path(path), ec) != Frame::byte_size(size.width, size.height)) {
    made = fail("ffmpeg 未产出有效文件");
  }
  if (made) return path;
  fs::remove(platform::native_path(path), ec);
  return fail(made.error());
}

}  // namespace lm
