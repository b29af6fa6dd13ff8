#include <gtest/gtest.h>

#include "media/frame_side.h"

namespace lm {
namespace {

// The size probe, the clip renderer and the sub-folder job's custom size all use this rule,
// so a video's steps never disagree on its size.
TEST(MediaFrameSide, EvenAtLeastTwoAtMostTheLargestSide) {
  const struct {
    std::uint32_t side;
    std::uint32_t expected;
  } cases[] = {
      {0, 2},         {1, 2},         {2, 2},         {3, 2},     {4, 4},     {5, 4},
      {1001, 1000},   {1080, 1080},   {16383, 16382}, {16384, 16384},
      {16385, 16384}, {40000, 16384}, {0xFFFFFFFFu, 16384},
  };
  for (const auto& c : cases) EXPECT_EQ(even_side(c.side), c.expected) << c.side;
}

}  // namespace
}  // namespace lm
