#pragma once
// The steps that end every video output: an optional PNG sticker in the bottom-right corner,
// a free file name in the output folder, placing the finished file there, and moving the
// pictures that went into it aside. All run on the job thread.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/job.h"
#include "core/random.h"
#include "core/result.h"
#include "hw/report.h"
#include "platform/files.h"
#include "render/overlay.h"
#include "render/settings.h"

namespace lm {

// The PNG files of one sticker folder, drawn in cycles: no sticker repeats until every one
// has been drawn. Belongs to one job.
struct StickerPool {
  std::vector<std::string> stickers;  // full paths, byte order
  std::vector<std::string> used;      // drawn in the current cycle
  Rng rng{1};
  // Lossy names of entries skipped because they are not UTF-8 (the job logs them once).
  std::vector<std::string> non_utf8;
};

// Never fails: an empty or unreadable folder gives an empty pool. Only regular files (links
// followed) whose extension is "png" in any letter case, not sub-folders.
StickerPool load_stickers(const std::string& folder);
// Nothing when the pool is empty.
std::optional<std::string> pick_sticker(StickerPool& pool);

// The sticker's distance from the frame's right and bottom edges: min(w, h) / 60 in 8..40.
std::uint32_t sticker_margin(std::uint32_t width, std::uint32_t height);
// Where a sticker lies in a frame, in pixels: its top-left corner (negative when the sticker
// is taller than the frame) and its size.
struct StickerBox {
  std::int64_t x = 0;
  std::int64_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
// The box a sticker of sticker_width x sticker_height takes in a frame of
// frame_width x frame_height: a sticker wider than a fifth of the frame's width (whole pixels,
// rounded down) is scaled down to that width, keeping its shape (height rounded, at least 1);
// a smaller one keeps its own size. Its bottom-right corner sits sticker_margin() from the
// frame's, the corner moved up and left onto even pixels, as the frame's chroma requires.
StickerBox sticker_box(std::uint32_t sticker_width, std::uint32_t sticker_height,
                       std::uint32_t frame_width, std::uint32_t frame_height);
// The sticker as an overlay of a width x height video: decoded as what its first bytes say it
// is (media/picture_kind), whatever its name, scaled and placed as sticker_box says, shown on
// every frame. Errors: the probe's or run_ffmpeg's texts (a Cancelled error included), or
// "无法读取贴纸" when it yields no picture or one that does not fit in the frame.
Result<Overlay> sticker_overlay(const RenderSettings& settings, const std::string& sticker,
                                std::uint32_t width, std::uint32_t height);

// stem + "(n)" (n > 0) + "." + extension ("" leaves the dot out), the stem cut at a UTF-8
// character boundary so that the whole name fits `limit` bytes.
std::string numbered_name(const std::string& stem, std::uint64_t n, const std::string& extension,
                          std::size_t limit);
// folder/stem.ext, or the first free folder/stem(n).ext, each name fitted to the folder's
// limit. Nothing is created or reserved. Fails with the system's text when a name can be
// neither found nor ruled out (anything but "does not exist").
Result<std::string> unique_output_path(const std::string& folder, const std::string& stem,
                                       const std::string& extension);
// Hands folder/stem.ext, folder/stem(1).ext, ... (fitted as above) to `move` until it moves
// there or fails for a reason other than the name being taken. Answers the last name tried
// and the move's result.
struct NamedMove {
  std::string path;
  platform::MoveResult result;
};
NamedMove move_to_free_name(const std::string& folder, const std::string& stem,
                            const std::string& extension,
                            const std::function<platform::MoveResult(const std::string&)>& move);
// Puts a finished file into the folder under the first free name of stem.extension and
// answers its path. Nothing is ever replaced: a name taken meanwhile moves on to the next.
// With may_move, a source that is the only name of its data moves there when the file
// system allows; otherwise (and for a shared source such as a cache entry) a copy is made
// under a private name first (a clone where the file system offers one), so an output
// never shares its data with the cache. Error: "写入成品失败 " + the name + ": " + the
// first real cause.
Result<std::string> place_output(const std::string& source, const std::string& folder,
                                 const std::string& stem, const std::string& extension,
                                 bool may_move);
// Moves a used picture into "已用图片" beside it under a free name; answers the new path.
// The picture is never lost: when it had to be copied and the original cannot be deleted,
// it exists in both places and the error is answered.
Result<std::string> move_used_picture(const std::string& picture);

// A new name for an intermediate video in the job's temporary folder:
// temp_dir/prefix + random_token(6) + ".mp4". Nothing is created.
std::string temp_video(const RenderSettings& settings, const std::string& prefix);
// Deletes an intermediate file; one that is already gone is fine.
void discard_file(const std::string& path);

// place_output of an MP4, then the row and log lines of a finished or failed output ("完成"
// with the file name and "成品：" + path, or "失败" with the error). may_move as there.
Result<std::string> deliver_output(const JobContext& ctx, const std::string& current,
                                   const std::string& folder, const std::string& stem,
                                   std::uint64_t row, const std::string& row_name,
                                   bool may_move = false);

}  // namespace lm
