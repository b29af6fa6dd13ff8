/*
 * Turns one frame of a video into a JPEG data address, keeping the picture in a cache directory.
 * The cache name is derived from the video's path, size and modification time, so the file's facts
 * must be read before the cache can be consulted. ffmpeg runs only when no usable picture is
 * stored, and the answer is read back from the cache file either way.
 */
#include "render/thumbnail.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <optional>
#include <sstream>

#include "core/files.h"
#include "core/paths.h"
#include "core/text.h"
#include "media/runner.h"
#include "platform/files.h"
#include "platform/native_path.h"
#include "render/clip_pool.h"

namespace lm {
namespace {

// A frame of a short local file takes well under a second; a stuck run must not hold the page.
constexpr auto kThumbnailLimit = std::chrono::seconds(30);

std::optional<std::string> read_all(const std::string& path) {
  std::ifstream in(platform::native_path(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string thumbnail_name(const std::string& video, const platform::FileFacts& facts) {
  constexpr std::int64_t kNanos = 1'000'000'000;
  // The nanoseconds are not zero-padded, so 1000000005 gives "1.5"; this is a key and not a
  // decimal number, and stays distinct from 1500000000, which gives "1.500000000".
  const std::string key = video + "|" + std::to_string(facts.size) + "|" +
                          std::to_string(facts.mtime_ns / kNanos) + "." +
                          std::to_string(facts.mtime_ns % kNanos);
  return "t_" + hex16(fnv1a64(key)) + ".jpg";
}

bool usable_thumbnail(const std::string& path) {
  const auto facts = platform::file_facts(path);
  return facts && facts->type == platform::FileType::Regular && facts->size > 0;
}

}  // namespace

std::string base64(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  out.reserve((bytes.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    const std::size_t n = std::min<std::size_t>(3, bytes.size() - i);
    std::uint32_t v = 0;
    // Missing bytes count as zero, and n bytes yield n + 1 digits before the padding: the single
    // byte 0x4D becomes 0x4D0000, digits 19 and 16, so "TQ==". The unsigned cast keeps bytes from
    // 0x80 up from sign-extending over the earlier ones.
    for (std::size_t k = 0; k < 3; ++k)
      v = (v << 8) | (k < n ? static_cast<unsigned char>(bytes[i + k]) : 0u);
    for (std::size_t k = 0; k < 4; ++k)
      out += k <= n ? kDigits[(v >> (18 - 6 * k)) & 0x3F] : '=';
  }
  return out;
}

Result<std::string> video_thumbnail(const std::string& ffmpeg, const std::string& video,
                                    const std::string& cache_dir) {
  const std::string path = normalize_path(video);
  if (auto local = check_local_path(path); !local) return fail(local.error());
  const auto facts = platform::file_facts(path);
  if (!facts || facts->type != platform::FileType::Regular) return fail("文件不存在：" + lossy_utf8(path));
  const std::string target = join_path(cache_dir, thumbnail_name(path, *facts));
  if (!usable_thumbnail(target)) {
    auto made = replace_file_with(target, ".part", [&](const std::string& part) {
      // Format and codec are named outright, so they do not hang on the part file's extension. The
      // height -2 keeps the proportions and an even number: 1920x1080 becomes 160x90.
      return run_ffmpeg(ffmpeg,
                        {"-y", "-i", path, "-frames:v", "1", "-vf", "scale=160:-2", "-f", "image2",
                         "-c:v", "mjpeg", part},
                        0, RunHooks{}, kThumbnailLimit);
    });
    if (!made) return fail(made.error().renaming ? "无法读取缩略图" : made.error().error.text);
  }
  const auto bytes = read_all(target);
  if (!bytes || bytes->empty()) return fail("无法读取缩略图");
  return "data:image/jpeg;base64," + base64(*bytes);
}

}  // namespace lm
