/*
 * Supplies the stickers laid over videos: it lists a folder's PNG files, draws one at a time, and
 * turns the draw into an overlay for the lower right corner. The pool carries the list, the used
 * paths and the generator from one draw to the next. For the overlay, the box is computed first
 * and ffmpeg writes raw pixels of exactly that size, which are read back and checked.
 */
#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/paths.h"
#include "core/text.h"
#include "jobs/finishing.h"
#include "media/file_arg.h"
#include "media/picture_kind.h"
#include "media/probe.h"
#include "media/runner.h"
#include "platform/native_path.h"
#include "platform/files.h"
#include "render/clip.h"

namespace lm {

StickerPool load_stickers(const std::string& folder) {
  StickerPool pool;
  // A blank name skips normalize_path and ends in an empty pool, as an unreadable folder does.
  const std::string dir = trim(folder).empty() ? std::string() : normalize_path(folder);
  // An unreadable folder gives an empty pool.
  const auto names = dir.empty() ? Result<std::vector<std::string>>{} : platform::folder_names(dir);
  for (const std::string& name : names.value_or(std::vector<std::string>{})) {
    const auto facts = platform::file_facts(join_path(dir, name));  // links followed, the rest skipped
    if (!facts || facts->type != platform::FileType::Regular) continue;
    // Tested before the extension, so a regular file with such a name is reported whatever its
    // type.
    if (!is_valid_utf8(name)) {
      pool.non_utf8.push_back(lossy_utf8(name));
      continue;
    }
    if (ascii_lower(file_extension(name)) == "png") pool.stickers.push_back(join_path(dir, name));
  }
  std::sort(pool.stickers.begin(), pool.stickers.end());
  pool.rng = Rng::seeded();
  return pool;
}

// No sticker repeats until all have been used. With three, the first three draws differ, while the
// fourth may equal the third. An empty pool gives nullopt.
std::optional<std::string> pick_sticker(StickerPool& pool) {
  if (pool.stickers.empty()) return std::nullopt;
  // Must run before the candidates are gathered: a full used list would leave none to draw from.
  if (pool.used.size() >= pool.stickers.size()) pool.used.clear();
  std::vector<std::string> candidates;
  for (const auto& s : pool.stickers) {
    if (std::find(pool.used.begin(), pool.used.end(), s) == pool.used.end()) candidates.push_back(s);
  }
  std::string chosen = candidates[pool.rng.below(candidates.size())];
  pool.used.push_back(chosen);
  return chosen;
}

// A sixtieth of the shorter side, kept within 8 to 40: 1080x1920 gives 18, 360x640 gives 8 instead
// of 6.
std::uint32_t sticker_margin(std::uint32_t width, std::uint32_t height) {
  return std::clamp<std::uint32_t>(std::min(width, height) / 60, 8, 40);
}

// Limits the width to a fifth of the frame and never enlarges. A 500x300 sticker on 1080x1920
// becomes 216x130 at x 846, y 1772. Height has no limit of its own, so a tall sticker can get a
// negative y, which sticker_overlay refuses.
StickerBox sticker_box(std::uint32_t sticker_width, std::uint32_t sticker_height,
                       std::uint32_t frame_width, std::uint32_t frame_height) {
  StickerBox box{0, 0, std::max<std::uint32_t>(sticker_width, 1), std::max<std::uint32_t>(sticker_height, 1)};
  const std::uint32_t widest = std::max<std::uint32_t>(frame_width / 5, 1);
  if (box.width > widest) {
    const double height = std::round(static_cast<double>(box.height) * widest / box.width);
    box.height = static_cast<std::uint32_t>(std::max(height, 1.0));
    box.width = widest;
  }
  const std::int64_t margin = sticker_margin(frame_width, frame_height);
  // Signed arithmetic lets a sticker that does not fit show as a negative position instead of
  // wrapping. The mask rounds down to an even number, 847 to 846.
  box.x = (static_cast<std::int64_t>(frame_width) - margin - box.width) & ~std::int64_t{1};
  box.y = (static_cast<std::int64_t>(frame_height) - margin - box.height) & ~std::int64_t{1};
  return box;
}

Result<Overlay> sticker_overlay(const RenderSettings& settings, const std::string& sticker,
                                std::uint32_t width, std::uint32_t height) {
  auto size = picture_size(settings.ffprobe, sticker, settings.job.cancel);
  if (!size) return fail(size.error());
  const auto [w, h] = *size;
  const StickerBox box = sticker_box(w, h, width, height);
  // Tests the probed sides themselves, because the box has already raised a zero side to 1.
  if (w == 0 || h == 0 || box.x < 0 || box.y < 0) return fail("无法读取贴纸");
  // Straight RGBA in its box; the overlay converts it with the video's matrix.
  const std::string raw = join_path(settings.temp_dir, "sticker_" + random_token(6) + ".rgba");
  std::vector<std::string> args{"-y"};
  const auto input = picture_input_args(sticker);
  args.insert(args.end(), input.begin(), input.end());
  if (box.width != w || box.height != h) {
    args.insert(args.end(), {"-vf", "scale=" + std::to_string(box.width) + ":" + std::to_string(box.height) +
                                        ":flags=lanczos"});
  }
  args.insert(args.end(), {"-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgba", file_arg(raw)});
  Status ran = run_ffmpeg(settings.ffmpeg, args, 0, job_hooks(settings.job));
  std::vector<std::uint8_t> bytes;
  if (ran) {
    std::ifstream in(platform::native_path(raw), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // Comes before the checks, so a failed run leaves no raw file behind either; the bytes are in
  // memory by now.
  discard_file(raw);
  if (!ran) return fail(ran.error());
  // Four bytes per pixel: 216x130 needs 112320. A raw file that could not be opened leaves bytes
  // empty and is caught here too.
  if (bytes.size() != std::size_t{box.width} * box.height * 4) return fail("无法读取贴纸");
  Overlay overlay = overlay_from_rgba(bytes, box.width, box.height);
  const auto facts = platform::file_facts(sticker);
  // Size and modification time are included so that a picture replaced under the same path gets
  // another identity.
  overlay.identity = "sticker|" + sticker + "|" + std::to_string(facts ? facts->size : 0) + "|" +
                     std::to_string(facts ? facts->mtime_ns : 0);
  overlay.left = static_cast<std::uint32_t>(box.x);
  overlay.top = static_cast<std::uint32_t>(box.y);
  return overlay;
}

}  // namespace lm
