#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <system_error>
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
namespace fs = std::filesystem;

StickerPool load_stickers(const std::string& folder) {
  StickerPool pool;
  const std::string dir = trim(folder).empty() ? std::string() : normalize_path(folder);
  if (!dir.empty()) {
    std::error_code ec;
    for (fs::directory_iterator it(platform::native_path(dir), ec), end; !ec && it != end;
         it.increment(ec)) {
      const std::string name = platform::utf8_path(it->path().filename());
      std::error_code status_ec;
      if (!it->is_regular_file(status_ec)) continue;  // stat: links followed, the rest skipped
      if (!is_valid_utf8(name)) {
        pool.non_utf8.push_back(lossy_utf8(name));
        continue;
      }
      if (ascii_lower(file_extension(name)) == "png") pool.stickers.push_back(join_path(dir, name));
    }
    if (ec) pool.stickers.clear();  // an unreadable folder gives an empty pool
  }
  std::sort(pool.stickers.begin(), pool.stickers.end());
  pool.rng = Rng::seeded();
  return pool;
}

std::optional<std::string> pick_sticker(StickerPool& pool) {
  if (pool.stickers.empty()) return std::nullopt;
  if (pool.used.size() >= pool.stickers.size()) pool.used.clear();
  std::vector<std::string> candidates;
  for (const auto& s : pool.stickers) {
    if (std::find(pool.used.begin(), pool.used.end(), s) == pool.used.end()) candidates.push_back(s);
  }
  std::string chosen = candidates[pool.rng.below(candidates.size())];
  pool.used.push_back(chosen);
  return chosen;
}

std::uint32_t sticker_margin(std::uint32_t width, std::uint32_t height) {
  return std::clamp<std::uint32_t>(std::min(width, height) / 60, 8, 40);
}

Result<Overlay> sticker_overlay(const RenderSettings& settings, const std::string& sticker,
                                std::uint32_t width, std::uint32_t height) {
  auto size = picture_size(settings.ffprobe, sticker, settings.job.cancel);
  if (!size) return fail(size.error());
  const auto [w, h] = *size;
  const std::uint32_t margin = sticker_margin(width, height);
  if (w == 0 || h == 0 || std::uint64_t{w} + margin > width || std::uint64_t{h} + margin > height) {
    return fail("无法读取贴纸");
  }
  // Straight RGBA at its own size; the overlay converts it with the video's matrix.
  const std::string raw = join_path(settings.temp_dir, "sticker_" + random_token(6) + ".rgba");
  std::vector<std::string> args{"-y"};
  const auto input = picture_input_args(sticker);
  args.insert(args.end(), input.begin(), input.end());
  args.insert(args.end(), {"-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgba", file_arg(raw)});
  Status ran = run_ffmpeg(settings.ffmpeg, args, 0, job_hooks(settings.job));
  std::vector<std::uint8_t> bytes;
  if (ran) {
    std::ifstream in(platform::native_path(raw), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  discard_file(raw);
  if (!ran) return fail(ran.error());
  if (bytes.size() != std::size_t{w} * h * 4) return fail("无法读取贴纸");
  Overlay overlay = overlay_from_rgba(bytes, w, h);
  const auto facts = platform::file_facts(sticker);
  overlay.identity = "sticker|" + sticker + "|" + std::to_string(facts ? facts->size : 0) + "|" +
                     std::to_string(facts ? facts->mtime_ns : 0);
  overlay.left = (width - w - margin) & ~1u;
  overlay.top = (height - h - margin) & ~1u;
  return overlay;
}

}  // namespace lm
