// Frame-exact transitions: on pictures of flat, distinct colours every output frame must show
// the expected picture, or inside a transition the expected blend, at the expected offsets.
// One frame too many or too few at any seam shifts every later check.
#include <gtest/gtest.h>

#include <cstdlib>
#include <numeric>
#include <ostream>

#include "jobs/video_pipeline.h"
#include "render/clip.h"
#include "render/clip_cache.h"
#include "render/clip_pool.h"
#include "render/join.h"
#include "render/seams.h"
#include "support/render_support.h"
#include "support/testing.h"

namespace lm {
namespace {

using namespace lm::testing;

struct SeamCase {
  std::uint32_t fps;
  std::vector<int> segment_frames;  // the planned segments, in whole frames
  double transition;                // seconds
  std::string id;
};

void PrintTo(const SeamCase& c, std::ostream* os) {
  *os << c.fps << " fps, " << c.segment_frames.size() << " clips, " << c.id << " " << c.transition << " s";
}

const Rgb kPalette[] = {{255, 0, 0},   {0, 255, 0},   {0, 0, 255},
                        {255, 255, 0}, {255, 0, 255}, {0, 255, 255}};

std::string hex_colour(const Rgb& c) {
  static const char digits[] = "0123456789abcdef";
  std::string out = "0x";
  for (int v : {c.r, c.g, c.b}) {
    out += digits[v >> 4];
    out += digits[v & 15];
  }
  return out;
}

bool near(const Rgb& got, double r, double g, double b) {
  constexpr double kTolerance = 28;
  return std::abs(got.r - r) <= kTolerance && std::abs(got.g - g) <= kTolerance &&
         std::abs(got.b - b) <= kTolerance;
}

std::string show(const Rgb& c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// Whether the mean colour of a frame of this transition is the area-weighted blend of its two
// sides (true of the cross-fade and the wipes, not of the shapes or the dips through black).
bool blends_linearly(const std::string& id) { return id == "fade" || id.starts_with("wipe"); }

// Checks every frame against the planned timeline: seam i starts at the end of planned
// segment i and lasts k frames.
void expect_timeline(const std::vector<Rgb>& frames, const SeamCase& c, const TransitionPlan& plan) {
  const std::int64_t k = transition_frames(plan, c.fps);
  const int total = std::accumulate(c.segment_frames.begin(), c.segment_frames.end(), 0);
  ASSERT_EQ(static_cast<int>(frames.size()), total) << "the video must keep the track's length";
  std::int64_t start = 0;
  const std::size_t n = c.segment_frames.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::int64_t cut = start + c.segment_frames[i];
    const Rgb& own = kPalette[i % 6];
    for (std::int64_t f = start + (i == 0 ? 0 : k); f < cut; ++f) {
      EXPECT_TRUE(near(frames[f], own.r, own.g, own.b))
          << "frame " << f << " of picture " << i << " is " << show(frames[f]);
    }
    if (i + 1 < n && blends_linearly(plan.ids[i])) {
      const Rgb& next = kPalette[(i + 1) % 6];
      for (std::int64_t j = 0; j < k; ++j) {
        const double w = static_cast<double>(j) / static_cast<double>(k);
        const Rgb& got = frames[cut + j];
        EXPECT_TRUE(near(got, own.r + (next.r - own.r) * w, own.g + (next.g - own.g) * w,
                         own.b + (next.b - own.b) * w))
            << "seam " << i << " frame " << j << "/" << k << " is " << show(got);
      }
    }
    start = cut;
  }
}

class SeamFrames : public ::testing::TestWithParam<SeamCase> {
 protected:
  // The clips of the case, lengthened for the plan, each rendered with motion.
  std::vector<std::string> render_full_clips(const RenderSettings& settings, const TransitionPlan& plan) {
    const SeamCase& c = GetParam();
    std::vector<double> planned;
    for (int frames : c.segment_frames) planned.push_back(static_cast<double>(frames) / c.fps);
    const auto lengths = lengthen_for_transitions(planned, plan, c.fps);
    std::vector<std::string> clips;
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      const std::string clip = root.file("clip" + std::to_string(i) + ".mp4");
      EXPECT_TRUE(render_clip(settings, pictures[i], 64, 36, lengths[i], "zoom-in", clip));
      clips.push_back(clip);
    }
    return clips;
  }

  void SetUp() override {
    for (std::size_t i = 0; i < GetParam().segment_frames.size(); ++i) {
      pictures.push_back(make_solid_picture(root.file("p" + std::to_string(i) + ".png"), 80, 45,
                                            hex_colour(kPalette[i % 6])));
    }
  }

  // The case's clips as the jobs plan them: lengthened, each with motion.
  std::vector<ClipJob> clip_jobs(const TransitionPlan& plan) const {
    const SeamCase& c = GetParam();
    std::vector<double> planned;
    for (int frames : c.segment_frames) planned.push_back(static_cast<double>(frames) / c.fps);
    std::vector<ClipJob> jobs;
    const auto lengths = lengthen_for_transitions(planned, plan, c.fps);
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      jobs.push_back({clip_request_key(pictures[i], "zoom-in", lengths[i], 64, 36), pictures[i],
                      "zoom-in", lengths[i], 0, "v", {}});
    }
    return jobs;
  }

  TransitionPlan plan_for(RenderSettings& settings) {
    const SeamCase& c = GetParam();
    const int shortest = *std::min_element(c.segment_frames.begin(), c.segment_frames.end());
    auto plan = plan_transitions(settings, c.id, c.segment_frames.size(), c.transition,
                                 static_cast<double>(shortest) / c.fps);
    EXPECT_TRUE(plan.has_value());
    return plan.value_or(TransitionPlan{});
  }

  TempDir root;
  ScopedEnv appdata{"APPDATA", root.path()};
  std::vector<std::string> pictures;
};

TEST_P(SeamFrames, FullTransitionChainOverlapsByTheLengthenedFrames) {
  RenderSettings settings = render_settings(root.path(), GetParam().fps);
  const TransitionPlan plan = plan_for(settings);
  const auto clips = render_full_clips(settings, plan);
  const std::string out = root.file("chain.mp4");
  ASSERT_TRUE(join_clips(settings, clips, out, plan, 0));
  EXPECT_FALSE(job_logged(settings.job, "退回"));
  expect_timeline(frame_colours(out), GetParam(), plan);
}

TEST_P(SeamFrames, BodiesAndSeamsJoinedByStreamCopyShowEveryFrameOnce) {
  RenderSettings settings = render_settings(root.path(), GetParam().fps);
  const TransitionPlan plan = plan_for(settings);
  const auto pieces = render_seamed_pieces(settings, clip_jobs(plan), 64, 36, plan);
  ASSERT_TRUE(pieces) << pieces.error().text;
  const std::string out = root.file("seamed.mp4");
  ASSERT_TRUE(join_pieces(settings, *pieces, out));
  expect_timeline(frame_colours(out), GetParam(), plan);
  EXPECT_EQ(sh_output("ffmpeg -v error -nostdin -i " + shq(out) + " -f null - 2>&1"), "");
  EXPECT_TRUE(moov_before_mdat(out));
  // Only the job's pins of the cache entries it used, until its temp folder goes.
  EXPECT_EQ(sh_output("ls " + shq(settings.temp_dir) + " | grep -v '^pin_'"), "");
}

std::vector<int> many_segments() {
  std::vector<int> frames;
  for (int i = 0; i < 30; ++i) frames.push_back(6 + i % 4);
  return frames;
}

INSTANTIATE_TEST_SUITE_P(
    Rates, SeamFrames,
    ::testing::Values(SeamCase{25, {30, 30}, 0.5, "fade"},             // 13 frames, not 12.5
                      SeamCase{25, {25, 27, 31, 26}, 0.5, "fade"},
                      SeamCase{30, {17, 23, 19}, 0.1, "wipeleft"},
                      SeamCase{60, {41, 37, 45}, 0.1, "fade"},
                      SeamCase{30, many_segments(), 0.1, "random"}),
    [](const auto& info) {
      return "f" + std::to_string(info.param.fps) + "_n" +
             std::to_string(info.param.segment_frames.size()) + "_" + info.param.id;
    });

}  // namespace
}  // namespace lm
