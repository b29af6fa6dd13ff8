#include <algorithm>
#include <filesystem>
#include <system_error>

#include "core/paths.h"
#include "core/text.h"
#include "jobs/finishing.h"
#include "media/file_arg.h"
#include "media/picture_kind.h"
#include "media/probe.h"
#include "media/runner.h"
#include "platform/native_path.h"
#include "render/clip.h"
#include "render/clip_cache.h"
#include "render/colour.h"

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

std::vector<std::string> overlay_args(const std::string& video, const std::string& sticker,
                                      bool video_has_audio, std::uint32_t margin,
                                      const EncoderChoice& encoder, const std::string& bitrate,
                                      const std::string& output) {
  const std::string m = std::to_string(margin);
  // image2 without patterns: a sticker named "50%d.png" must not be read as a sequence. The
  // sticker is converted with the video's matrix before it is laid on, not by overlay's default.
  const std::string graph = "[1:v]scale=w=iw:h=ih" + bt709_scale_options() + ",format=yuva420p[s];[0:v][s]overlay=W-w-" +
                            m + ":H-h-" + m + ":format=auto," + bt709_filter() + "[vout]";
  std::vector<std::string> args{"-y", "-i", file_arg(video), "-f", "image2", "-pattern_type", "none"};
  // The decoder follows the sticker's contents, not its name (a WebP saved as ".png").
  if (const auto kind = sniff_picture(sticker)) args.insert(args.end(), {"-c:v", kind->decoder});
  args.insert(args.end(), {"-i", file_arg(sticker), "-filter_complex", graph, "-map", "[vout]"});
  if (video_has_audio) args.insert(args.end(), {"-map", "0:a?", "-c:a", "copy"});
  const auto enc = encoder_args(encoder, bitrate);
  args.insert(args.end(), enc.begin(), enc.end());
  args.insert(args.end(), {"-movflags", "+faststart", file_arg(output)});
  return args;
}

Status overlay_sticker(const RenderSettings& settings, const std::string& video,
                       const std::string& sticker, std::uint32_t width, std::uint32_t height,
                       const std::string& output, std::uint64_t row) {
  const bool has_audio = probe_has_audio(settings.ffprobe, video);
  const auto args = overlay_args(video, sticker, has_audio, sticker_margin(width, height),
                                 settings.encoder, settings.bitrate, output);
  const auto duration = probe_duration(settings.ffprobe, video);
  auto ran = run_ffmpeg(settings.ffmpeg, args, duration ? *duration : 0.0,
                        job_hooks(settings.job, static_cast<long long>(row)));
  if (ran && !usable_media_file(output)) ran = fail("ffmpeg 未产出有效文件");
  if (!ran) discard_file(output);
  return ran;
}

StampOutcome stamp_sticker(const RenderSettings& settings, StickerPool& pool,
                           const std::string& current, std::uint32_t width, std::uint32_t height,
                           const std::string& prefix, std::uint64_t row) {
  const auto sticker = pick_sticker(pool);
  if (!sticker) return {current, std::nullopt};
  const std::string out = temp_video(settings, prefix);
  auto ran = overlay_sticker(settings, current, *sticker, width, height, out, row);
  if (!ran) return {current, ran.error().text};
  discard_file(current);
  return {out, std::nullopt};
}

}  // namespace lm
