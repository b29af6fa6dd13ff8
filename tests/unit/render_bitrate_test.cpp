/*
 * Checks how a user's bitrate text becomes a whole number of bits, and what the ffmpeg argument
 * falls back to when the text cannot be read.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "render/bitrate.h"

namespace lm {
namespace {

TEST(RenderBitrate, ReadsTheFormsUsersWrite) {
  struct Case {
    std::string text;
    std::optional<std::uint64_t> bits;
  };
  // A row without bits must be refused. The multiplied value is cut, not rounded: 1.0005k is
  // 1000.5 bits and gives 1000. Twelve whole digits with M still read while thirteen are refused,
  // and so is a seventh decimal.
  const Case cases[] = {
      {"6M", 6000000},
      {"5.5M", 5500000},
      {"800k", 800000},
      {"800K", 800000},
      {"6m", 6000000},  // mega, never ffmpeg's milli
      {"800000", 800000},
      {" 8M\u3000", 8000000},
      {"0.5k", 500},
      {"1.0005k", 1000},  // below one bit is dropped
      {"999999999999M", 999999999999000000ULL},
      {"abc", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"0", std::nullopt},
      {"0k", std::nullopt},
      {"-5M", std::nullopt},
      {"+5M", std::nullopt},
      {"5.5", std::nullopt},  // no fraction of a bit
      {"5.M", std::nullopt},
      {".5M", std::nullopt},
      {"5MB", std::nullopt},
      {"5 M", std::nullopt},
      {"5G", std::nullopt},
      {"1e6", std::nullopt},
      {"1000000000000M", std::nullopt},
      {"1.1234567M", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(parse_bitrate(c.text), c.bits);
  }
}

TEST(RenderBitrate, FfmpegFormIsBitsOrTheTrimmedText) {
  EXPECT_EQ(bitrate_arg(" 5.5M "), "5500000");
  EXPECT_EQ(bitrate_arg("800k"), "800000");
  EXPECT_EQ(bitrate_arg(" abc "), "abc");
  EXPECT_EQ(bitrate_arg(""), "");
}

}  // namespace
}  // namespace lm
