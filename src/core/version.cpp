#include "core/version.h"

#include <algorithm>
#include <cstdint>
#include <vector>

#include "core/text.h"
#include "platform/file.h"

#define LUMERRA_STAMP_HEAD "lumerra-version:"

namespace lm {
namespace {

constexpr std::size_t kStampSize = 64;
constexpr std::size_t kHeadSize = sizeof(LUMERRA_STAMP_HEAD) - 1;

// Kept in the file though nothing of this build reads it back: a later build does, from the
// update package. The head is taken from here too, so the text appears once in the program.
[[gnu::used]] const char kVersionStamp[kStampSize] = LUMERRA_STAMP_HEAD LUMERRA_VERSION;

std::string_view stamp_head() { return {kVersionStamp, kHeadSize}; }

// "7", "7.8", "7.8.3": up to four dotted whole numbers.
std::optional<std::vector<std::uint64_t>> version_parts(std::string_view text) {
  const auto pieces = split(text, '.');
  if (pieces.empty() || pieces.size() > 4) return std::nullopt;
  std::vector<std::uint64_t> parts;
  for (const std::string& piece : pieces) {
    if (piece.empty() || piece.size() > 9 || !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return std::nullopt;
    parts.push_back(std::stoull(piece));
  }
  return parts;
}

// The version after a stamp head at `at` in bytes: version characters up to a NUL inside
// the field.
std::optional<std::string> version_at(std::string_view bytes, std::size_t at) {
  const std::string_view field = bytes.substr(at + kHeadSize, kStampSize - kHeadSize);
  const std::size_t end = field.find('\0');
  if (end == std::string_view::npos || end == 0) return std::nullopt;
  const std::string version(field.substr(0, end));
  if (!version_parts(version)) return std::nullopt;
  return version;
}

}  // namespace

std::string display_version(const std::string& version) {
  const auto parts = split(version, '.');
  if (parts.size() == 3 && parts[2] == "0") return parts[0] + "." + parts[1];
  return version;
}

std::string display_version() { return display_version(LUMERRA_VERSION); }

std::string window_title(const std::string& vendor_tag) {
  std::string title = "Lumerra " + display_version();
  if (!trim(vendor_tag).empty()) title += " · " + trim(vendor_tag);
  return title + " · 使用有问题请联系客服或观看视频教程";
}

std::string window_title() { return window_title(LUMERRA_VENDOR_TAG); }

std::string version_stamp(const std::string& version) {
  std::string field = std::string(stamp_head()) + version;
  field.resize(kStampSize, '\0');
  return field;
}

std::optional<std::string> stamped_version(const std::string& program_path) {
  auto file = platform::File::open_read(program_path);
  if (!file) return std::nullopt;
  // Read in blocks; the tail of each block stays, so a stamp across two blocks is seen whole.
  std::string window;
  std::string block(1 << 20, '\0');
  for (;;) {
    const auto got = file->read(block.data(), block.size());
    if (!got) return std::nullopt;
    const bool end = *got == 0;
    window.append(block, 0, *got);
    if (end) window.append(kStampSize, '\0');
    for (std::size_t at = window.find(stamp_head()); at != std::string::npos; at = window.find(stamp_head(), at + 1)) {
      if (!end && at + kStampSize > window.size()) break;
      if (auto version = version_at(window, at)) return version;
    }
    if (end) return std::nullopt;
    window.erase(0, window.size() > kStampSize ? window.size() - kStampSize : 0);
  }
}

bool later_version(const std::string& a, const std::string& b) {
  auto x = version_parts(a), y = version_parts(b);
  if (!x || !y) return false;
  const std::size_t n = std::max(x->size(), y->size());
  x->resize(n, 0);
  y->resize(n, 0);
  return *x > *y;
}

}  // namespace lm
