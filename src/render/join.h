#pragma once
// Joining the clips of one video: xfade transitions planned per seam, or concatenation by
// stream copy with a re-encode fallback.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "render/settings.h"

namespace lm {

struct Transition {
  std::string id;
  std::string label;
};
// The 29 entries: "", "random", then the 27 named transitions.
const std::vector<Transition>& transitions();

struct TransitionPlan {
  std::vector<std::string> ids;  // one per seam
  double length = 0;             // seconds, rounded to milliseconds
};

std::optional<TransitionPlan> plan_transitions(RenderSettings& settings, const std::string& id,
                                               std::size_t clips, double requested_length,
                                               double shortest_clip);
// The transition length in whole frames: round(length x fps), at least 1 (fps 0 counts as 1).
// The clips are lengthened by exactly these frames and every seam overlaps by exactly these.
std::int64_t transition_frames(const TransitionPlan& plan, std::uint32_t fps);
std::vector<double> lengthen_for_transitions(const std::vector<double>& lengths,
                                             const std::optional<TransitionPlan>& plan,
                                             std::uint32_t fps);
// The concat demuxer's list: "file '<path>'" per line, apostrophes written as '\''.
std::string concat_list_text(const std::vector<std::string>& clips);
// Writes the list of the clips into the job's temporary folder (the output's folder when the
// job has none) as "list_" + 6 random characters + ".txt"; answers its path.
// Error: "写入拼接列表失败: " + the system's text.
Result<std::string> write_concat_list(const RenderSettings& settings,
                                      const std::vector<std::string>& clips,
                                      const std::string& output);
// The info line of a join with transitions: clip count, transition label, length per seam.
void log_transition_join(const RenderSettings& settings, std::size_t clips,
                         const TransitionPlan& plan);
Status join_clips(const RenderSettings& settings, const std::vector<std::string>& clips,
                  const std::string& output, const std::optional<TransitionPlan>& plan,
                  std::uint64_t row);

}  // namespace lm
