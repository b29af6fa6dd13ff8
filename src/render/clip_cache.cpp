#include "render/clip_cache.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <optional>
#include <system_error>

#include "core/paths.h"
#include "core/text.h"
#include "media/probe.h"
#include "platform/files.h"
#include "platform/native_path.h"
#include "platform/platform.h"
#include "render/bitrate.h"
#include "render/clip.h"
#include "render/clip_pool.h"

namespace lm {

namespace fs = std::filesystem;

namespace {

// Raised whenever the same request renders different pixels, so no older clip is reused:
// 2 = BT.709 colour and motion at sub-pixel precision; 3 = frames painted by the program.
constexpr int kRenderRevision = 3;
constexpr std::int64_t kNanos = 1'000'000'000;
// A file this young may still be written by another instance: trimming leaves it alone.
constexpr std::int64_t kRecentNanos = 600 * kNanos;

std::int64_t now_ns() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

bool is_regular(const std::expected<platform::FileFacts, int>& facts) {
  return facts && facts->type == platform::FileType::Regular;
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

std::string placed_request_key(const RenderSettings& settings, const ClipJob& clip,
                               std::uint32_t width, std::uint32_t height) {
  const ClipNumbers n = clip_numbers(width, height, settings.fps, settings.zoom, clip.duration);
  return clip_request_key(clip.picture, clip.effect, clip.duration, width, height) + clip.place.key(n.frames);
}

std::string clip_cache_key(const RenderSettings& settings, const std::string& picture,
                           std::uint32_t width, std::uint32_t height, double duration,
                           const std::string& effect) {
  // Size and modification time stand for the picture's contents: a new picture under an old
  // name must not pick up the old clip.
  std::uint64_t size = 0;
  std::int64_t mtime = 0;
  if (const auto facts = platform::file_facts(picture)) {
    size = facts->size;
    mtime = facts->mtime_ns;
  }
  return clip_request_key(picture, effect, duration, width, height) + "|f" +
         std::to_string(settings.fps) + "|z" + fixed(settings.zoom, 2) + "|s" +
         std::to_string(size) + "|m" + std::to_string(mtime) + "|b" + bitrate_arg(settings.bitrate) +
         "|r" + std::to_string(kRenderRevision) + "|fit" + fit_name(settings.fit);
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
  const auto facts = platform::file_facts(path);
  return is_regular(facts) && facts->size > 1024;
}

namespace {

// The note a finished entry carries: its size and modification time when it was stored. Any
// later write into the entry (a copy over it, a cut) changes one of them.
std::string stamp_of(const platform::FileFacts& facts) {
  return std::to_string(facts.size) + " " + std::to_string(facts.mtime_ns);
}

// The clip's length as rendered: whole frames at the job's rate.
double clip_seconds(const RenderSettings& settings, std::uint32_t width, std::uint32_t height,
                    double duration) {
  const ClipNumbers n = clip_numbers(width, height, settings.fps, settings.zoom, duration);
  return static_cast<double>(n.frames) / n.fps;
}

// The job's own name for an entry: a hard link in its temporary folder, so that a trim by
// another instance cannot take the data away while the job still needs it. Where no link
// can be made the entry is copied. Without a temporary folder the entry itself is used.
// `data` is the entry's file: the entry itself, or the part file about to become it.
Result<std::string> pin_entry(const RenderSettings& settings, const std::string& data,
                              const std::string& entry) {
  if (settings.temp_dir.empty()) return data;
  const std::string pin = join_path(settings.temp_dir, "pin_" + file_stem(entry) + ".mp4");
  if (const auto held = platform::file_facts(pin, false)) {
    // Pinned earlier in this job: the pin holds the data the job already checked.
    const auto source = platform::file_facts(data);
    if (source && held->same_file(*source)) return pin;
    (void)platform::remove_file(pin);
  }
  if (platform::hard_link(data, pin)) return pin;
  auto copy = platform::OwnedFile::create(settings.temp_dir, "pin_", ".mp4");
  if (!copy) return fail(copy.error());
  if (auto filled = copy->fill_from(data); !filled) {
    copy->discard();
    return fail(filled.error());
  }
  return copy->path();
}

}  // namespace

std::optional<std::string> reuse_cache_entry(const RenderSettings& settings,
                                             const std::string& entry, double seconds) {
  const auto found = platform::file_facts(entry, false);
  if (!found) return std::nullopt;
  const platform::FileFacts& st = *found;
  const auto drop = [&]() -> std::optional<std::string> {
    // Only the file that was checked: another instance may have stored a new one meanwhile.
    const auto now = platform::file_facts(entry, false);
    if (now && now->same_file(st)) (void)platform::remove_file(entry);
    return std::nullopt;
  };
  if (st.type != platform::FileType::Regular || st.size <= 1024) return drop();
  const platform::FileNote note = platform::read_file_note(entry);
  if (note.state == platform::NoteState::Absent) return drop();
  auto pinned = pin_entry(settings, entry, entry);
  if (!pinned) return std::nullopt;
  const auto held = platform::file_facts(*pinned);
  const bool unchanged = held && (note.state == platform::NoteState::Unsupported ||
                                  (note.text == stamp_of(st) && held->size == st.size &&
                                   held->mtime_ns == st.mtime_ns));
  const auto length = unchanged ? probe_duration(settings.ffprobe, *pinned, settings.job.cancel)
                                : Result<double>(0.0);
  // A stop is no verdict on the entry: it stays for the next run.
  if (!length && length.error().kind == ErrorKind::Cancelled) {
    if (*pinned != entry) (void)platform::remove_file(*pinned);
    return std::nullopt;
  }
  const double tolerance = 0.05 + 2.0 / std::max<std::uint32_t>(settings.fps, 1);
  if (unchanged && length && std::abs(*length - seconds) <= tolerance) return *pinned;
  if (*pinned != entry) (void)platform::remove_file(*pinned);
  return drop();
}

// The note first, so the entry never appears without it, then the job's pin, then the rename
// that publishes it.
Result<std::string> store_cache_entry(const RenderSettings& settings, const std::string& part,
                                      const std::string& entry) {
  const auto st = platform::file_facts(part);
  if (!st) return fail("片段写入缓存失败: " + platform::error_text(st.error()));
  if (auto noted = platform::write_file_note(part, stamp_of(*st)); !noted) {
    return fail("片段写入缓存失败: " + noted.error().text);
  }
  auto pinned = pin_entry(settings, part, entry);
  if (!pinned) return fail("片段写入缓存失败: " + pinned.error().text);
  std::error_code renamed;
  fs::rename(platform::native_path(part), platform::native_path(entry), renamed);
  if (renamed) {
    if (*pinned != part) (void)platform::remove_file(*pinned);
    return fail("片段写入缓存失败: " + platform::error_text(renamed.value()));
  }
  return *pinned == part ? entry : *pinned;
}

namespace {

std::string placed_clip_key(const RenderSettings& settings, const std::string& picture,
                            std::uint32_t width, std::uint32_t height, double duration,
                            const std::string& effect, const VideoPlace& place) {
  return clip_cache_key(settings, picture, width, height, duration, effect) +
         place.key(clip_numbers(width, height, settings.fps, settings.zoom, duration).frames);
}

}  // namespace

std::string clip_cache_path(const RenderSettings& settings, const std::string& picture,
                            std::uint32_t width, std::uint32_t height, double duration,
                            const std::string& effect, const VideoPlace& place) {
  return join_path(settings.cache_dir,
                   clip_cache_name(placed_clip_key(settings, picture, width, height, duration, effect, place)));
}

Result<std::string> render_clip_cached(const RenderSettings& settings, const std::string& picture,
                                       std::uint32_t width, std::uint32_t height, double duration,
                                       const std::string& effect, const VideoPlace& place,
                                       WorkPictures* sources) {
  std::optional<WorkPictures> own;
  if (!sources) sources = &own.emplace(settings, width, height);
  if (settings.job.cancelled()) return cancelled();
  std::error_code ec;
  // A failure shows up when the clip is written.
  fs::create_directories(platform::native_path(settings.cache_dir), ec);
  const std::string key = placed_clip_key(settings, picture, width, height, duration, effect, place);
  const std::string path = join_path(settings.cache_dir, clip_cache_name(key));
  if (auto reused =
          reuse_cache_entry(settings, path, clip_seconds(settings, width, height, duration)))
    return *reused;

  // Another instance may render the same entry: each writes its own locked file and renames
  // it; the lock tells a live writer's file from one a killed run left behind.
  bool unwritable = false;
  const auto attempt = [&](const std::string& with_effect) -> Result<platform::OwnedFile> {
    auto part = platform::OwnedFile::create(settings.cache_dir, clip_cache_name(key) + ".", ".part");
    unwritable = !part;
    if (!part) return fail("片段写入缓存失败: " + part.error().text);
    Status rendered =
        render_clip(settings, *sources, picture, width, height, duration, with_effect, part->path(), place);
    if (rendered) return std::move(*part);
    part->discard();
    return fail(rendered.error());
  };
  auto part = attempt(effect);
  if (!part && !unwritable && part.error().kind != ErrorKind::Cancelled && !effect.empty()) {
    emit_detail(settings.job, "warn", "效果 " + effect + " 生成失败，自动退回静态：" + part.error().text);
    // Stored under the requested effect's key, so the next run does not try the effect again.
    part = attempt("");
  }
  if (!part) {
    if (unwritable || part.error().kind == ErrorKind::Cancelled) return fail(part.error());
    return fail("片段生成失败（" + file_name(picture) + "）：" + part.error().text);
  }
  auto stored = store_cache_entry(settings, part->path(), path);
  if (!stored) part->discard();
  return stored;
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
  fs::directory_iterator it(platform::native_path(folder), ec);
  if (ec) return;
  std::uint64_t total = 0;
  for (const auto& item : it) {
    const std::string path = platform::utf8_path(item.path());
    // Links are followed; folders, FIFOs, sockets, devices and broken links are not cache files.
    const auto facts = platform::file_facts(path);
    if (!is_regular(facts)) continue;
    entries.push_back({path, facts->size, facts->mtime_ns});
    total += facts->size;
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
    std::error_code removed;
    if (fs::remove(platform::native_path(e.path), removed)) total -= e.size;
  }
}

}  // namespace lm
