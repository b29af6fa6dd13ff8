#pragma once
// What a picture file really is, read from its first bytes: phones and messengers often save
// a PNG or WebP under a ".jpg" name, and ffmpeg would pick its decoder from the extension.
#include <optional>
#include <string>
#include <string_view>

namespace lm {

struct PictureKind {
  std::string decoder;       // for "-c:v" before "-i" under the image2 demuxer
  std::string pipe_demuxer;  // the single-picture demuxer of the same format
};

// The kind the leading bytes name (JPEG, PNG, BMP, WebP); nothing for anything else.
std::optional<PictureKind> picture_kind_of(std::string_view head);
// picture_kind_of the file's first bytes; nothing when it cannot be read.
std::optional<PictureKind> sniff_picture(const std::string& path);

}  // namespace lm
