/*
 * Turns a transition choice into a plan with one id per seam and one shared length, then converts
 * that length into frames and into the extra time the clips need. transitions() is the table that
 * both the validation and the random draw read. plan_transitions comes first; when it gives
 * nothing, lengthen_for_transitions hands the clip lengths back unchanged.
 */
#include <algorithm>
#include <cmath>

#include "core/text.h"
#include "render/join.h"

namespace lm {

// The first two entries must stay "" and "random": the validation and the random draw each skip
// exactly two.
const std::vector<Transition>& transitions() {
  static const std::vector<Transition> list{
      {"", "不使用转场"},          {"random", "随机（每个接缝换一种）"},
      {"fade", "淡入淡出"},        {"fadeblack", "经黑场过渡"},
      {"fadewhite", "经白场过渡"}, {"dissolve", "溶解"},
      {"wipeleft", "向左擦除"},    {"wiperight", "向右擦除"},
      {"wipeup", "向上擦除"},      {"wipedown", "向下擦除"},
      {"slideleft", "向左滑动"},   {"slideright", "向右滑动"},
      {"slideup", "向上滑动"},     {"slidedown", "向下滑动"},
      {"smoothleft", "平滑左移"},  {"smoothright", "平滑右移"},
      {"circleopen", "圆形展开"},  {"circleclose", "圆形收拢"},
      {"circlecrop", "圆形裁剪"},  {"rectcrop", "矩形裁剪"},
      {"radial", "径向扫过"},      {"pixelize", "像素化"},
      {"diagtl", "对角（左上）"},  {"diagbr", "对角（右下）"},
      {"hlslice", "横向切片"},     {"vuslice", "纵向切片"},
      {"vertopen", "纵向打开"},    {"horzopen", "横向打开"},
      {"distance", "距离推移"},
  };
  return list;
}

// The 27 ids xfade receives: every entry after "" and "random".
static bool is_named_transition(const std::string& id) {
  const auto& list = transitions();
  return std::any_of(list.begin() + 2, list.end(), [&](const Transition& t) { return t.id == id; });
}

std::optional<TransitionPlan> plan_transitions(RenderSettings& settings, const std::string& id,
                                               std::size_t clips, double requested_length,
                                               double shortest_clip) {
  const std::string wanted = trim(id);
  if (wanted.empty() || clips <= 1) return std::nullopt;
  if (wanted != "random" && !is_named_transition(wanted)) {
    emit_detail(settings.job, "warn", "未知的转场「" + wanted + "」，本次不做转场（可选项见关于页）");
    return std::nullopt;
  }
  // A shortest clip that is not a positive number leaves no room (NaN included).
  const double limit = shortest_clip > 0 ? std::min(0.5 * shortest_clip, 3.0) : 0.0;
  const bool valid = std::isfinite(requested_length) && requested_length > 0;
  // With a shortest clip of 1.2 s the limit is 0.6, so a request of 1 s becomes 0.6 and an invalid
  // one 0.5.
  double length = std::min(valid ? requested_length : 0.5, limit);
  if (length < 0.05) {
    emit_detail(settings.job, "warn",
             "片段太短（最短 " + fixed(shortest_clip, 2) + "s），放不下转场，本次不做转场");
    return std::nullopt;
  }
  if (requested_length - 0.000001 > length) {
    emit_detail(settings.job, "warn",
             "转场时长 " + fixed(requested_length, 2) + "s 对最短片段 " + fixed(shortest_clip, 2) +
                 "s 来说太长，自动改为 " + fixed(length, 2) + "s");
  }
  TransitionPlan plan;
  plan.length = static_cast<double>(round_half_away(length * 1000)) / 1000;
  const auto& list = transitions();
  for (std::size_t seam = 0; seam + 1 < clips; ++seam) {
    // Each seam draws for itself, so neighbours may repeat; a named transition leaves the
    // generator untouched.
    plan.ids.push_back(wanted == "random" ? list[2 + settings.rng.below(list.size() - 2)].id : wanted);
  }
  return plan;
}

// At least one frame, with an fps of 0 counted as 1: 0.5 s at 25 fps is 12.5 and rounds to 13.
std::int64_t transition_frames(const TransitionPlan& plan, std::uint32_t fps) {
  const double rate = fps == 0 ? 1.0 : fps;
  return std::max<std::int64_t>(round_half_away(plan.length * rate), 1);
}

std::vector<double> lengthen_for_transitions(const std::vector<double>& lengths,
                                             const std::optional<TransitionPlan>& plan,
                                             std::uint32_t fps) {
  if (!plan || lengths.size() < 2) return lengths;
  const double rate = fps == 0 ? 1.0 : fps;
  const double extra = static_cast<double>(transition_frames(*plan, fps)) / rate;
  std::vector<double> out = lengths;
  // Every clip but the last grows by one overlap, in whole frames: 2, 2, 2 with 13 frames at 25
  // fps becomes 2.52, 2.52, 2, and two overlaps of 0.52 bring the total back to 6.
  for (std::size_t i = 0; i + 1 < out.size(); ++i) out[i] += extra;
  return out;
}

}  // namespace lm
