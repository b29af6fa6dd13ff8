/*
 * Compares a file's first 16 bytes with known picture signatures, enough for the longest look
 * needed here, BMP's 14 bytes.
 */
#include "media/picture_kind.h"

#include <fstream>

#include "platform/native_path.h"

namespace lm {

std::optional<PictureKind> picture_kind_of(std::string_view head) {
  if (head.starts_with("\xFF\xD8\xFF")) return PictureKind{"mjpeg", "jpeg_pipe"};
  if (head.starts_with("\x89PNG\r\n\x1A\n")) return PictureKind{"png", "png_pipe"};
  // WAV and AVI files open with "RIFF" too, so the form type at offset 8 decides.
  if (head.size() >= 12 && head.starts_with("RIFF") && head.substr(8, 4) == "WEBP")
    return PictureKind{"webp", "webp_pipe"};
  if (head.size() >= 14 && head.starts_with("BM")) return PictureKind{"bmp", "bmp_pipe"};
  return std::nullopt;
}

std::optional<PictureKind> sniff_picture(const std::string& path) {
  std::ifstream in(platform::native_path(path), std::ios::binary);
  char head[16] = {};
  in.read(head, sizeof head);
  // Only the bytes really read are compared; a file that cannot be opened gives an empty view and
  // so no kind.
  return picture_kind_of(std::string_view(head, static_cast<std::size_t>(in.gcount())));
}

}  // namespace lm
