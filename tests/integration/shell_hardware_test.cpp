/*
 * Checks that current_hardware answers null until detect_hardware has run, then repeats that run's
 * result unchanged.
 */
#include <gtest/gtest.h>

#include "support/shell_support.h"

namespace lm {
namespace {

using testing::BridgeHarness;
using testing::EventStream;
using testing::json_value;

TEST(BridgeHardware, DetectionIsCachedForLaterAsks) {
  BridgeHarness h;
  // Opened before the detection starts, so that a subscriber is there when its log lines are sent.
  EventStream stream(h, "/api/events?token=" + h.bridge->token());
  ASSERT_TRUE(stream.wait_for(": ready\n\n"));
  EXPECT_TRUE(json_value(h.invoke("current_hardware", "{}")).is_null());
  const Json fresh = json_value(h.invoke("detect_hardware", "{}"));
  ASSERT_TRUE(fresh.is_object()) << fresh;
  ASSERT_TRUE(fresh.contains("encoder"));
  EXPECT_FALSE(fresh["encoder"].value("name", "").empty());
  EXPECT_EQ(json_value(h.invoke("current_hardware", "{}")), fresh);
  // The detection's log lines reach the page as log events.
  EXPECT_TRUE(stream.wait_for("event: lm://log\n"));
}

}  // namespace
}  // namespace lm
