/*
 * Checks, with tables of cases, the state code attached to each listed row status and the level
 * computed from a job's counts.
 */
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "core/event_codes.h"

namespace lm {
namespace {

// Each row status is set with its code; the code never comes from the text.
TEST(CoreEventCodes, RowStates) {
  const std::tuple<RowStatus, std::string, std::string> cases[] = {
      {kRowMaking, "制作中", "running"}, {kRowTranscoding, "转码中", "running"},
      {kRowMixing, "混音中", "running"}, {kRowDone, "完成", "done"},
      {kRowFailed, "失败", "failed"},    {kRowSkipped, "跳过", "skipped"},
  };
  for (const auto& [status, text, code] : cases) {
    EXPECT_EQ(status.text, text);
    EXPECT_EQ(row_state_code(status.state), code) << text;
  }
}

// Skips do not spoil a run that produced something: 3/0/2 is ok, but 0/0/3 is warn. Failures give
// warn beside a product and error without one. Zero counts are an error, unless the job was
// cancelled, which gives warn.
TEST(CoreEventCodes, DoneLevels) {
  struct Case {
    std::uint64_t produced, failed, skipped;
    bool cancelled;
    std::string level;
  } cases[] = {
      {3, 0, 0, false, "ok"},   {3, 0, 2, false, "ok"},    {3, 1, 0, false, "warn"},
      {0, 5, 0, false, "error"}, {0, 0, 0, false, "error"}, {0, 0, 3, false, "warn"},
      {2, 0, 1, true, "warn"},  {0, 0, 0, true, "warn"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(done_level(c.produced, c.failed, c.skipped, c.cancelled), c.level)
        << c.produced << "/" << c.failed << "/" << c.skipped << " " << c.cancelled;
  }
}

}  // namespace
}  // namespace lm
