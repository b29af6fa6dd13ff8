#pragma once
// The images-to-video job's state shared by its plans. Used only on the job thread.
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/job.h"
#include "jobs/finishing.h"
#include "jobs/requests.h"
#include "jobs/titles.h"
#include "render/settings.h"

namespace lm {

struct SingleRun {
  SingleRequest req;
  JobContext ctx;
  RenderSettings settings;
  std::vector<std::string> pictures;  // the listing of the preparation
  StickerPool stickers;
  std::set<std::string> dedup;        // plan signatures of placed videos, whole job
  std::optional<JobTitles> titles;    // with a title option
};

// What one pass made; cancelled: stopped early by the cancel flag, the counts are those reached.
struct PassCounts : JobStats {
  // With deleteUsed the pictures left could not cover the next video: the job ends after
  // this pass (the used-up line is logged).
  bool used_up = false;
};

// Each answers the counts; a stop by the cancel flag answers the counts reached, marked.
Result<JobStats> run_fixed_plan(SingleRun& run);
Result<JobStats> run_audio_plans(SingleRun& run);

// The effect of one clip by effectMode: "selected" gives effect as sent, "none" the empty
// effect, anything else one drawn at random.
std::string draw_effect(const EncodeOpts& encode, Rng& rng);
// 16 lowercase hex digits of FNV-1a 64 over the plan entries joined with "|".
std::string plan_signature(const std::vector<std::string>& plan);
// The output size from the first picture of a list, logged by the probe.
std::pair<std::uint32_t, std::uint32_t> output_size(const SingleRun& run,
                                                    const std::vector<std::string>& pictures);
// The file's stem, or "output" for a name without one.
std::string stem_or_output(const std::string& path);
// The name of the picture folder, which titles from the folder name show.
std::string picture_folder_name(const SingleRun& run);
// Logs the warn line for names skipped because they are not UTF-8, if any.
void log_non_utf8(const JobContext& ctx, const std::vector<std::string>& names);

}  // namespace lm
