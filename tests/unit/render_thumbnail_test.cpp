/*
 * Tests the base64 encoder on short byte strings and the error a thumbnail request returns when
 * its video is not there.
 */
#include <gtest/gtest.h>

#include <string>

#include "render/thumbnail.h"
#include "support/testing.h"

namespace lm {
namespace {

TEST(RenderThumbnail, Base64WithPadding) {
  // Lengths from 0 to 6 reach both padding forms; the explicit length 3 keeps the zero byte in the
  // last input.
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},     {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00", 3), "//4A"},
  };
  for (const auto& [bytes, text] : cases) EXPECT_EQ(base64(bytes), text) << text;
}

TEST(RenderThumbnail, AMissingVideoIsRefusedBeforeAnyRun) {
  testing::TempDir dir;
  const auto url = video_thumbnail("/nonexistent/ffmpeg", dir.file("gone.mp4"), dir.path());
  ASSERT_FALSE(url);
  EXPECT_EQ(url.error().text, "文件不存在：" + dir.file("gone.mp4"));
}

}  // namespace
}  // namespace lm
