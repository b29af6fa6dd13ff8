#pragma once
// Unpacking a downloaded archive in-process, shared by the component installation and the
// self-update. An archive never writes outside its destination folder.
#include <chrono>
#include <string>

#include "core/result.h"

namespace lm {

enum class ArchiveKind {
  SevenZip,      // read as 7z only
  Zip,           // read as zip only
  Unrecognised,  // refused: "不是可识别的压缩包"
  Executable,    // refused: "这是一个可执行文件，不是压缩包"
};

// Unpacks archive into destination (created with its parents; unpacked files replace
// existing ones). Errors:
// "目录创建失败（…）", "解压超时" (the time limit is checked between entries),
// "解压失败：" + the archive library's message, and "解压失败：" + a refusal naming the entry
// when an entry's path is absolute, climbs with "..", or a link points outside.
// A failure may leave part of the archive unpacked in destination.
Status extract_archive(const std::string& archive, ArchiveKind kind, const std::string& destination);

// The same with another time limit (the standard one is 900 s).
Status extract_archive_within(const std::string& archive, ArchiveKind kind,
                              const std::string& destination, std::chrono::seconds limit);

}  // namespace lm
