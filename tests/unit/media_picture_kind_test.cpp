/*
 * Checks that a picture's decoder and pipe demuxer are chosen from its leading bytes alone, and
 * that sounds, text and truncated headers yield no kind.
 */
#include <gtest/gtest.h>

#include <string>

#include "media/picture_kind.h"

namespace lm {
namespace {

TEST(MediaPictureKind, LeadingBytesNameTheFormatWhateverTheName) {
  using namespace std::string_literals;
  // The s suffix keeps embedded zero bytes; as a plain literal the JPEG head would end after four
  // bytes. RIFF alone is not enough, since the WAVE head starts the same way and must be refused.
  const struct {
    std::string head;
    const char* decoder;  // nullptr: no picture
    const char* demuxer;
  } cases[] = {
      {"\xFF\xD8\xFF\xE0\x00\x10JFIF"s, "mjpeg", "jpeg_pipe"},
      {"\x89PNG\r\n\x1A\n\x00\x00\x00\x0DIHDR"s, "png", "png_pipe"},
      {"RIFF\x24\x00\x00\x00WEBPVP8 "s, "webp", "webp_pipe"},
      {"BM\x36\x00\x0C\x00\x00\x00\x00\x00\x36\x00\x00\x00"s, "bmp", "bmp_pipe"},
      {"RIFF\x24\x00\x00\x00WAVEfmt "s, nullptr, nullptr},  // a sound, not a picture
      {"this is no picture at all", nullptr, nullptr},
      {"BM", nullptr, nullptr},  // too short for a bitmap header
      {"", nullptr, nullptr},
      {"\xFF\xD8"s, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    const auto kind = picture_kind_of(c.head);
    if (!c.decoder) {
      EXPECT_FALSE(kind) << c.head;
      continue;
    }
    ASSERT_TRUE(kind) << c.decoder;
    EXPECT_EQ(kind->decoder, c.decoder);
    EXPECT_EQ(kind->pipe_demuxer, c.demuxer);
  }
}

}  // namespace
}  // namespace lm
