#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "render/loudness.h"

namespace lm {
namespace {

// The end of ebur128's report as Debian's ffmpeg prints it (the loudness range section holds
// LUFS lines of its own).
constexpr const char* kReport =
    "size=N/A time=00:00:10.00 bitrate=N/A speed=17.9x    \n"
    "video:0kB audio:861kB subtitle:0kB other streams:0kB global headers:0kB muxing overhead: unknown\n"
    "[Parsed_ebur128_0 @ 0x55949fa25340] Summary:\n"
    "\n"
    "  Integrated loudness:\n"
    "    I:         -17.9 LUFS\n"
    "    Threshold: -27.9 LUFS\n"
    "\n"
    "  Loudness range:\n"
    "    LRA:         0.0 LU\n"
    "    Threshold: -37.8 LUFS\n"
    "    LRA low:   -17.9 LUFS\n"
    "    LRA high:  -17.9 LUFS\n"
    "\n"
    "  True peak:\n"
    "    Peak:       -1.4 dBFS\n";

TEST(RenderLoudness, ReadsTheSummary) {
  const auto read = parse_loudness_summary(kReport);
  ASSERT_TRUE(read);
  EXPECT_DOUBLE_EQ(read->integrated, -17.9);
  EXPECT_DOUBLE_EQ(read->true_peak, -1.4);

  const auto silent = parse_loudness_summary(
      "[Parsed_ebur128_0 @ 0x1] Summary:\n  Integrated loudness:\n    I:         -70.0 LUFS\n"
      "  True peak:\n    Peak:       -inf dBFS\n");
  ASSERT_TRUE(silent);
  EXPECT_DOUBLE_EQ(silent->integrated, -70.0);
  EXPECT_EQ(silent->true_peak, -std::numeric_limits<double>::infinity());

  EXPECT_FALSE(parse_loudness_summary(""));
  EXPECT_FALSE(parse_loudness_summary("    I:         -17.9 LUFS\n    Peak: -1.4 dBFS\n"));  // no summary
  EXPECT_FALSE(parse_loudness_summary("Summary:\n    I:         -17.9 LUFS\n"));  // cut short
}

TEST(RenderLoudness, OneGainToTheTargetAndTheLimiterOnlyWhereThePeaksNeedIt) {
  struct Case {
    Loudness measured;
    bool levelled;
    double gain;
    bool limit;
  };
  const Case cases[] = {
      {{-8.0, -0.1}, true, -6.0, false},    // loud: turned down
      {{-30.0, -20.0}, true, 16.0, false},  // quiet, its peaks fit
      {{-30.0, -14.0}, true, 16.0, true},   // quiet and peaky: the limiter holds +2 dB
      {{-14.0, -1.5}, true, 0.0, false},    // at the ceiling exactly
      {{-14.0, -1.4}, true, 0.0, true},
      {{-49.9, -40.0}, true, 35.9, false},
      {{-50.5, -40.0}, false, 0, false},    // nearly silent: left alone
      {{-70.0, -std::numeric_limits<double>::infinity()}, false, 0, false},
      {{std::nan(""), 0}, false, 0, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.measured.integrated);
    const auto plan = plan_levelling(c.measured);
    ASSERT_EQ(plan.has_value(), c.levelled);
    if (!plan) continue;
    EXPECT_NEAR(plan->gain_db, c.gain, 1e-9);
    EXPECT_EQ(plan->limit, c.limit);
  }
}

}  // namespace
}  // namespace lm
