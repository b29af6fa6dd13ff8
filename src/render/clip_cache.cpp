#include "render/clip_cache.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "core/paths.h"
#include "core/text.h"
#include "platform/platform.h"
#include "render/bitrate.h"
#include "render/clip.h"
#include "render/clip_pool.h"

namespace lm {

namespace fs = std::filesystem;

namespace {

// Raised whenever the same request renders different pixels, so no older clip is reused:
// 2 = BT.709 colour and motion at sub-pixel precision.
constexpr int kRenderRevision = 2;
constexpr std::int64_t kNanos = 1'000'000'000;
// A file this young may still be written by another instance: trimming leaves it alone.
constexpr std::int64_t kRecentNanos = 600 * kNanos;

std::int64_t mtime_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_mtim.tv_sec) * kNanos + st.st_mtim.tv_nsec;
}

std::int64_t now_ns() {
  struct timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * kNanos + ts.tv_nsec;
}

void remove_quietly(const std::string& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

}  // namespace

std::uint64_t fnv1a64(std::string_view text) {
  std::uint64_t hash = 0xCBF29CE484222325ull;
  for (unsigned char byte : text) {
    hash ^= byte;
    hash *= 0x100000001B3ull;
  }
  return hash;
}

std::string hex16(std::uint64_t value) {
  static const char digits[] = "0123456789abcdef";
  std::string out(16, '0');
  for (int i = 15; i >= 0; --i, value >>= 4) out[static_cast<std::size_t>(i)] = digits[value & 0xF];
  return out;
}

std::string clip_request_key(const std::string& picture, const std::string& effect, double duration,
                             std::uint32_t width, std::uint32_t height) {
  return picture + "|" + effect + "|" + fixed(duration, 3) + "|" + std::to_string(width) + "x" +
         std::to_string(height);
}

std::string clip_cache_key(const RenderSettings& settings, const std::string& picture,
                           std::uint32_t width, std::uint32_t height, double duration,
                           const std::string& effect) {
  // Size and modification time stand for the picture's contents: a new picture under an old
  // name must not pick up the old clip.
  struct stat st{};
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  if (::stat(picture.c_str(), &st) == 0) {
    size = static_cast<std::uint64_t>(st.st_size);
    mtime = mtime_ns(st);
  }
  return clip_request_key(picture, effect, duration, width, height) + "|f" +
         std::to_string(settings.fps) + "|z" + fixed(settings.zoom, 2) + "|s" +
         std::to_string(size) + "|m" + std::to_string(mtime) + "|b" + bitrate_arg(settings.bitrate) +
         "|r" + std::to_string(kRenderRevision);
}

std::string clip_cache_name(const std::string& key) { return "c_" + hex16(fnv1a64(key)) + ".mp4"; }

std::string body_cache_key(const std::string& clip_key, std::int64_t first, std::int64_t count) {
  return "body|" + clip_key + "|r" + std::to_string(first) + "+" + std::to_string(count);
}

std::string seam_cache_key(const std::string& left_clip_key, std::int64_t left_first,
                           const std::string& right_clip_key, std::int64_t count,
                           const std::string& transition) {
  return "seam|" + left_clip_key + "|r" + std::to_string(left_first) + "+" + std::to_string(count) +
         "|" + right_clip_key + "|r0+" + std::to_string(count) + "|t" + transition;
}

std::string body_cache_name(const std::string& key) { return "b_" + hex16(fnv1a64(key)) + ".mp4"; }
std::string seam_cache_name(const std::string& key) { return "s_" + hex16(fnv1a64(key)) + ".mp4"; }

bool usable_media_file(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 1024;
}

Result<std::string> render_clip_cached(const RenderSettings& settings, const std::string& picture,
                                       std::uint32_t width, std::uint32_t height, double duration,
                                       const std::string& effect) {
  if (settings.job.cancelled()) return fail(std::string(kCancelled));
  std::error_code ec;
  fs::create_directories(settings.cache_dir, ec);  // a failure shows up when the clip is written
  const std::string key = clip_cache_key(settings, picture, width, height, duration, effect);
  const std::string path = join_path(settings.cache_dir, clip_cache_name(key));
  if (usable_media_file(path)) return path;

  // Another instance may render the same entry: each writes its own file and renames it.
  const std::string part = path + "." + random_token(8) + ".part";
  Status rendered = render_clip(settings, picture, width, height, duration, effect, part);
  if (!rendered && !is_cancelled(rendered.error()) && !effect.empty()) {
    emit_log(settings.job, "warn",
             "效果 " + effect + " 生成失败，自动退回静态：" + rendered.error());
    // Stored under the requested effect's key, so the next run does not try the effect again.
    rendered = render_clip(settings, picture, width, height, duration, "", part);
  }
  if (!rendered) {
    remove_quietly(part);
    if (is_cancelled(rendered.error())) return fail(rendered.error());
    return fail("片段生成失败（" + file_name(picture) + "）：" + rendered.error());
  }
  if (std::rename(part.c_str(), path.c_str()) != 0) {
    const int code = errno;
    remove_quietly(part);
    return fail("片段写入缓存失败: " + platform::error_text(code));
  }
  return path;
}

void trim_clip_cache(std::uint64_t limit) {
  const std::string folder = cache_dir();
  struct Entry {
    std::string path;
    std::uint64_t size;
    std::int64_t mtime;
  };
  std::vector<Entry> entries;
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  std::uint64_t total = 0;
  for (const auto& item : it) {
    const std::string path = item.path().string();
    struct stat st{};
    // Links are followed; folders, FIFOs, sockets, devices and broken links are not cache files.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    entries.push_back({path, static_cast<std::uint64_t>(st.st_size), mtime_ns(st)});
    total += static_cast<std::uint64_t>(st.st_size);
  }
  if (total <= limit) return;
  std::sort(entries.begin(), entries.end(),
            [](const Entry& a, const Entry& b) { return a.path < b.path; });
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.mtime < b.mtime; });
  const std::int64_t recent = now_ns() - kRecentNanos;
  for (const Entry& e : entries) {
    if (total <= limit) break;
    if (e.mtime > recent) continue;
    if (::unlink(e.path.c_str()) == 0) total -= e.size;
  }
}

}  // namespace lm
