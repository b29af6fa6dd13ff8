/*
 * Checks the planning of transitions and the list file for joining clips. plan_transitions settles
 * one length and one id per seam, then lengthen_for_transitions extends the clips so that the
 * overlaps do not shorten the video. A transition that cannot be made comes back as no plan plus a
 * job log line, so the tests look at both.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "core/text.h"
#include "render/join.h"
#include "support/render_support.h"

namespace lm {
namespace {

TEST(RenderTransitions, ListHas29EntriesInOrder) {
  const auto& list = transitions();
  ASSERT_EQ(list.size(), 29u);
  EXPECT_EQ(list[0].id, "");
  EXPECT_EQ(list[0].label, "不使用转场");
  EXPECT_EQ(list[1].id, "random");
  EXPECT_EQ(list[2].id, "fade");
  EXPECT_EQ(list[2].label, "淡入淡出");
  EXPECT_EQ(list[22].id, "diagtl");
  EXPECT_EQ(list[22].label, "对角（左上）");
  EXPECT_EQ(list[28].id, "distance");
  EXPECT_EQ(list[28].label, "距离推移");
}

TEST(RenderTransitions, PlanLengthsAndWarnings) {
  struct Case {
    std::string id;
    std::size_t clips;
    double requested, shortest;
    std::optional<double> want;  // nothing: no transitions
    std::string warning;         // "" when none is expected
  };
  const double nan = std::nan("");
  // The length is at most half the shortest clip and at most 3 s: 3 s clips allow 1.5, 10 s clips
  // allow 3. A NaN or negative request silently becomes 0.5, and lengths keep three decimals.
  // Having no id or just one clip is no error, so no warning is due.
  const Case cases[] = {
      {"fade", 3, 0.5, 3.0, 0.5, ""},
      {" fade ", 3, 2.0, 3.0, 1.5, "转场时长 2.00s 对最短片段 3.00s 来说太长，自动改为 1.50s"},
      {"fade", 3, 5.0, 10.0, 3.0, "转场时长 5.00s 对最短片段 10.00s 来说太长，自动改为 3.00s"},
      {"fade", 3, nan, 3.0, 0.5, ""},
      {"fade", 3, -1, 3.0, 0.5, ""},
      {"wipeleft", 2, 0.4444, 3.0, 0.444, ""},
      {"fade", 3, 0.5, 0.08, std::nullopt, "片段太短（最短 0.08s），放不下转场，本次不做转场"},
      {"fade", 3, 0.5, nan, std::nullopt, "放不下转场"},
      {"zoom", 3, 0.5, 3.0, std::nullopt, "未知的转场「zoom」，本次不做转场（可选项见关于页）"},
      {"", 3, 0.5, 3.0, std::nullopt, ""},
      {"fade", 1, 0.5, 3.0, std::nullopt, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id + " " + std::to_string(c.requested) + " / " + std::to_string(c.shortest));
    RenderSettings s;
    const auto plan = plan_transitions(s, c.id, c.clips, c.requested, c.shortest);
    ASSERT_EQ(plan.has_value(), c.want.has_value());
    if (plan) {
      EXPECT_DOUBLE_EQ(plan->length, *c.want);
      EXPECT_EQ(plan->ids, std::vector<std::string>(c.clips - 1, trim(c.id)));
    }
    if (c.warning.empty()) {
      EXPECT_TRUE(s.job.logs->snapshot().empty());
    } else {
      EXPECT_TRUE(testing::job_logged(s.job, c.warning));
    }
  }
}

TEST(RenderTransitions, RandomDrawsOneNamedIdPerSeamFromTheJobState) {
  RenderSettings s;
  s.rng = Rng(12345);
  Rng mirror(12345);
  const auto plan = plan_transitions(s, "random", 6, 0.5, 3.0);
  ASSERT_TRUE(plan);
  ASSERT_EQ(plan->ids.size(), 5u);
  // Entries 0 and 1 are no transition and random itself, so a draw picks among the 27 from index 2
  // on.
  for (const auto& id : plan->ids) EXPECT_EQ(id, transitions()[2 + mirror.next() % 27].id);
  // Equal states show that exactly one draw per seam was taken from the job's generator.
  EXPECT_EQ(s.rng.state(), mirror.state());
}

TEST(RenderTransitions, LengthenCoversTheOverlaps) {
  const TransitionPlan half{{"fade", "fade", "fade"}, 0.5};
  // The lengthened clips make 13.5 s, and three overlaps of 0.5 s bring that back to the planned
  // 12 s. The last clip has no seam after it and keeps its length.
  EXPECT_EQ(lengthen_for_transitions({3, 3, 3, 3}, half, 30), (std::vector<double>{3.5, 3.5, 3.5, 3.0}));
  // The overlap is whole frames: 0.01 s at 30 fps is one frame.
  const TransitionPlan tiny{{"fade"}, 0.01};
  const auto l = lengthen_for_transitions({2, 2}, tiny, 30);
  EXPECT_DOUBLE_EQ(l[0], 2 + 1.0 / 30);
  EXPECT_DOUBLE_EQ(l[1], 2);
  EXPECT_EQ(lengthen_for_transitions({3, 3}, std::nullopt, 30), (std::vector<double>{3, 3}));
  EXPECT_EQ(lengthen_for_transitions({3}, half, 30), (std::vector<double>{3}));
  EXPECT_EQ(lengthen_for_transitions({3, 3}, half, 0), (std::vector<double>{4, 3}));  // 0 fps counts as 1
}

TEST(RenderConcatList, QuotesApostrophesAndKeepsBackslashes) {
  // Inside single quotes a backslash is literal, so an apostrophe must close the quotes, stand
  // escaped and reopen them.
  EXPECT_EQ(concat_list_text({"/t/a.mp4", "/t/it's here\\x.mp4", "/t/图 片.mp4"}),
            "file 'file:/t/a.mp4'\nfile 'file:/t/it'\\''s here\\x.mp4'\nfile 'file:/t/图 片.mp4'\n");
  // A clip named like a protocol is still that file.
  EXPECT_EQ(concat_list_text({"/t/concat:x.mp4"}), "file 'file:/t/concat:x.mp4'\n");
}

}  // namespace
}  // namespace lm
