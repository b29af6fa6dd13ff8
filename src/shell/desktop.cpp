/*
 * Hands paths and web addresses over to the desktop. open_path() shows a file or folder in the
 * file manager, open_file() opens media files in their default application, and open_external()
 * opens http and https links. Both path functions normalize first, turn away empty paths and those
 * check_local_path() rejects before they touch the file system, and pass on an absolute path where
 * one can be made.
 */
#include "shell/desktop.h"

#include <algorithm>
#include <filesystem>

#include "core/paths.h"
#include "core/text.h"
#include "platform/desktop.h"
#include "platform/files.h"
#include "platform/native_path.h"

namespace lm {
namespace {

// The extension is lowered before the search, so the lists must hold lower-case entries; one with
// a capital would never match.
bool is_media_name(const std::string& path) {
  const std::string ext = ascii_lower(file_extension(path));
  for (const auto* list : {&video_exts(), &audio_exts(), &picture_exts()})
    if (std::find(list->begin(), list->end(), ext) != list->end()) return true;
  return false;
}

}  // namespace

Status open_path(const std::string& path, const DesktopTools& tools) {
  const std::string normalized = normalize_path(path);
  if (trim(normalized).empty()) return fail("路径为空");
  if (auto local = check_local_path(normalized); !local) return local;
  std::error_code missing;
  const auto status = std::filesystem::status(platform::native_path(normalized), missing);
  // An error while reading the status is answered like a path that does not exist.
  if (missing || !std::filesystem::exists(status)) return fail("路径不存在：" + lossy_utf8(normalized));
  std::error_code ec;
  std::string absolute = platform::utf8_path(
      std::filesystem::absolute(platform::native_path(normalized), ec).lexically_normal());
  if (ec) absolute = normalized;
  // Normalizing keeps a trailing separator: "/media/clips/../raw/" becomes "/media/raw/" and,
  // after this line, "/media/raw". The size test leaves a lone "/" as it is.
  if (absolute.size() > 1 && platform::is_path_separator(absolute.back())) absolute.pop_back();
  // status was read through links, so a link to a folder counts as a folder here.
  return platform::show_in_file_manager(absolute, std::filesystem::is_directory(status), tools);
}

Status open_file(const std::string& path, const DesktopTools& tools) {
  const std::string normalized = normalize_path(path);
  if (trim(normalized).empty()) return fail("路径为空");
  if (auto local = check_local_path(normalized); !local) return local;
  std::error_code unreadable;
  // is_regular_file() follows links, so a link to a video passes this test and is refused by the
  // check on the link itself below.
  if (!std::filesystem::is_regular_file(platform::native_path(normalized), unreadable))
    return fail("文件不存在：" + lossy_utf8(normalized));
  // The default application of a program, a script, a shortcut or a desktop entry runs it:
  // only a media file itself (never a link, whose target decides) goes to the player.
  const auto itself = platform::file_facts(normalized, false);
  if (!is_media_name(normalized) || !itself || itself->type != platform::FileType::Regular)
    return fail("只能打开视频、音频或图片文件：" + lossy_utf8(normalized));
  std::error_code ec;
  std::string absolute = platform::utf8_path(
      std::filesystem::absolute(platform::native_path(normalized), ec).lexically_normal());
  // If the absolute path cannot be worked out, the normalized one is used as it stands.
  if (ec) absolute = normalized;
  return platform::open_with_default_app(absolute, tools);
}

Status open_external(const std::string& url, const DesktopTools& tools) {
  const std::string address = trim(url);
  // A line break or other control character would let the handler read a second line.
  const bool has_control = std::any_of(address.begin(), address.end(), [](char c) {
    // The cast matters where char is signed: the UTF-8 byte 0xC3 would read as -61 and count as a
    // control character.
    return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
  });
  if (has_control || (!starts_with(address, "http://") && !starts_with(address, "https://")))
    return fail("链接地址不合法");
  // Without a configured opener the default handler for the address is used. Either way only
  // success or failure is kept, so both routes share one error text.
  const bool launched = tools.opener.empty()
                            ? launch_default_for_uri(address)
                            : platform::open_with_default_app(address, tools).has_value();
  if (!launched) return fail("打不开链接，请确认已安装浏览器");
  return {};
}

}  // namespace lm
