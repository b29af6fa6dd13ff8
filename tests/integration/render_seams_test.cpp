// Bodies and seams against the whole clips they stand for, their fallbacks, cancel and cache.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "jobs/video_pipeline.h"
#include "media/runner.h"
#include "render/clip.h"
#include "render/clip_pool.h"
#include "render/frame_feed.h"
#include "render/view_path.h"
#include "render/work_picture.h"
#include "render/join.h"
#include "render/seams.h"
#include "support/core_support.h"
#include "support/render_support.h"
#include "support/testing.h"

namespace lm {
namespace {

namespace fs = std::filesystem;
using namespace lm::testing;

std::vector<std::string> files_in(const std::string& folder, const std::string& prefix = "") {
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec)) {
    const std::string name = e.path().filename().string();
    if (name.starts_with(prefix)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

bool has_part_file(const std::string& folder) {
  for (const auto& name : files_in(folder)) {
    if (name.ends_with(".part")) return true;
  }
  return false;
}

// PSNR of `piece` against frames first.. of `whole` (same count), from ffmpeg's psnr filter.
double psnr_against(const std::string& piece, const std::string& whole, int first, int count) {
  const std::string graph = "[1:v]trim=start_frame=" + std::to_string(first) +
                            ":end_frame=" + std::to_string(first + count) +
                            ",setpts=PTS-STARTPTS[r];[0:v]setpts=PTS-STARTPTS[p];[p][r]psnr";
  const std::string log = sh_output("ffmpeg -nostdin -hide_banner -i " + shq(piece) + " -i " +
                                    shq(whole) + " -filter_complex " + shq(graph) +
                                    " -f null - 2>&1");
  const auto at = log.find("average:");
  if (at == std::string::npos) return 0;
  return std::stod(log.substr(at + 8));
}

class Seams : public ::testing::Test {
 protected:
  void SetUp() override {
    for (int i = 0; i < 3; ++i) {
      pictures.push_back(make_picture(root.file("p" + std::to_string(i) + ".png"), 200, 150,
                                      i == 0 ? "red" : i == 1 ? "green" : "blue"));
    }
    plan = TransitionPlan{{"fade", "wipeleft"}, 0.5};
    const auto lengths = lengthen_for_transitions({2.0, 2.0, 2.0}, plan, settings.fps);
    for (std::size_t i = 0; i < lengths.size(); ++i) {
      jobs.push_back({clip_request_key(pictures[i], "pan-left", lengths[i], 160, 120), pictures[i],
                      "pan-left", lengths[i], 0, "v", {}});
    }
  }

  VideoClips video() const {
    return {.jobs = jobs, .transition = plan, .width = 160, .height = 120, .row = 0,
            .spare = {pictures, [](Rng&) { return std::string("pan-left"); }},
            .decor = {}};
  }
  Result<RenderedVideo> render(RenderSettings& with) {
    VideoClips planned = video();
    return render_video(with, planned);
  }
  Status join(RenderedVideo rendered, const std::string& out) {
    VideoClips planned = video();
    return join_video(settings, planned, std::move(rendered), out);
  }

  TempDir root;
  ScopedEnv appdata{"APPDATA", root.path()};
  RenderSettings settings = render_settings(root.path());  // 10 fps: 25 frames, overlap 5
  std::vector<std::string> pictures;
  std::vector<ClipJob> jobs;
  TransitionPlan plan;
};

// The decoded frames of a video, one hash per frame with its timestamp.
std::string frame_hashes(const std::string& video) {
  return sh_output("ffmpeg -nostdin -v error -i " + shq(video) +
                   " -f framemd5 - | grep -v '^#' | cut -d, -f3-");
}

TEST_F(Seams, ABodyIsExactlyTheFramesTheWholeClipShowsThere) {
  const std::string whole = root.file("whole.mp4");
  ASSERT_TRUE(render_clip(settings, pictures[1], 160, 120, jobs[1].duration, "pan-left", whole));
  // The body's frames painted on their own, as the pipeline paints a body.
  WorkPictures work(settings, 160, 120);
  auto source = work.load(pictures[1], "pan-left");
  ASSERT_TRUE(source) << source.error().text;
  const ClipNumbers n = clip_numbers(160, 120, settings.fps, settings.zoom, jobs[1].duration);
  FrameFeed feed = FrameFeed::body({&*source, clip_view_path(n, "pan-left"), 5}, 160, 120, 15, {});
  const std::string body = root.file("body.mp4");
  ASSERT_TRUE(encode_feed(settings, feed, clip_args(settings, 160, 120, 15, body), 1.5));
  // The panning view moves every frame: the body matches the whole clip at its own offset
  // better than one frame early or late.
  const double exact = psnr_against(body, whole, 5, 15);
  EXPECT_GT(exact, psnr_against(body, whole, 4, 15) + 3);
  EXPECT_GT(exact, psnr_against(body, whole, 6, 15) + 3);
  const std::string hashes = frame_hashes(body);
  EXPECT_EQ(std::count(hashes.begin(), hashes.end(), '\n'), 15);
}

TEST_F(Seams, PipelineMakesPiecesAndARerunRendersNothing) {
  auto rendered = render(settings);
  ASSERT_TRUE(rendered) << rendered.error().text;
  ASSERT_EQ(rendered->pieces.files.size(), 5u);  // body, seam, body, seam, body
  EXPECT_TRUE(rendered->clips.empty());
  EXPECT_EQ(files_in(settings.temp_dir, "work_"), std::vector<std::string>{});  // gone with the render
  const auto cached = files_in(settings.cache_dir);
  EXPECT_EQ(files_in(settings.cache_dir, "b_").size(), 3u);
  EXPECT_EQ(files_in(settings.cache_dir, "s_").size(), 2u);
  const std::string out = root.file("joined.mp4");
  ASSERT_TRUE(join(*rendered, out));
  EXPECT_EQ(frame_colours(out).size(), 60u);  // three planned segments of 20 frames
  EXPECT_TRUE(job_logged(settings.job, "转场拼接：3 个片段｜随机转场｜每处 0.50s（需重编码）"));
  EXPECT_FALSE(job_logged(settings.job, "失败"));

  // Every piece is cached: with no ffmpeg to run the rerun still has all of them.
  RenderSettings rerun = settings;
  rerun.ffmpeg = root.file("no-such-ffmpeg");
  auto again = render(rerun);
  ASSERT_TRUE(again) << again.error().text;
  EXPECT_EQ(again->pieces.files, rendered->pieces.files);
  EXPECT_EQ(files_in(settings.cache_dir), cached);
}

// The video's row follows the frames made, seams included, and moves while a piece is being
// encoded: one long video shows progress before its first picture is done.
TEST_F(Seams, TheRowFollowsTheFramesOfEveryPiece) {
  auto sink = std::make_shared<RecordingSink>();
  RenderSettings watched = settings;
  watched.job.events = sink;
  ASSERT_TRUE(render(watched));
  std::vector<double> bare;
  std::vector<std::string> bodies;
  double before_first_body = -1;
  for (const auto& p : sink->payloads("lm://row")) {
    const double percent = p["percent"];
    if (p["name"] == "") {
      bare.push_back(percent);
    } else {
      bodies.push_back(p["detail"]);
      if (before_first_body < 0) before_first_body = bare.empty() ? 0.0 : bare.back();
    }
  }
  std::sort(bodies.begin(), bodies.end());  // workers may report in either order
  EXPECT_EQ(bodies, (std::vector<std::string>{"片段 1/3", "片段 2/3", "片段 3/3"}));
  ASSERT_FALSE(bare.empty());
  EXPECT_GT(before_first_body, 0.0);  // a piece's own progress came first
  EXPECT_DOUBLE_EQ(*std::max_element(bare.begin(), bare.end()), 1.0);
  // Reported steps are visible ones: never the same share twice in a row.
  for (std::size_t i = 1; i < bare.size(); ++i) EXPECT_NE(bare[i], bare[i - 1]);
}

TEST_F(Seams, DamagedEntriesAreRenderedAgainAndABrokenSeamFallsBackToTheFullChain) {
  auto first = render(settings);
  ASSERT_TRUE(first) << first.error().text;
  const auto damage_seams = [&] {
    for (const auto& name : files_in(settings.cache_dir, "s_"))
      write_file(settings.cache_dir + "/" + name, std::string(4096, 'x'));
  };
  // A damaged entry is noticed and made again, not handed to the join.
  damage_seams();
  auto rendered = render(settings);
  ASSERT_TRUE(rendered) << rendered.error().text;
  for (const auto& name : files_in(settings.cache_dir, "s_"))
    EXPECT_NE(read_file(settings.cache_dir + "/" + name), std::string(4096, 'x')) << name;

  // Damaged after the check (the job's pins are links to the entries): the join falls back.
  damage_seams();
  const std::string out = root.file("joined.mp4");
  ASSERT_TRUE(join(*rendered, out));
  EXPECT_TRUE(job_logged(settings.job, "接缝拼接失败，改用整段转场拼接："));
  EXPECT_FALSE(job_logged(settings.job, "退回普通拼接"));
  EXPECT_EQ(frame_colours(out).size(), 60u);
  EXPECT_EQ(sh_output("ffmpeg -v error -nostdin -i " + shq(out) + " -f null - 2>&1"), "");
  // Only the job's pins of the cache entries it used stay, until its temp folder goes.
  EXPECT_EQ(files_in(settings.temp_dir), files_in(settings.temp_dir, "pin_"));
}

TEST_F(Seams, AnUnknownTransitionEndsInThePlainJoinWithEachWarning) {
  plan.ids[1] = "nosuchwipe";
  auto rendered = render(settings);
  ASSERT_TRUE(rendered);
  EXPECT_TRUE(job_logged(settings.job, "接缝拼接失败，改用整段转场拼接："));
  const std::string out = root.file("joined.mp4");
  ASSERT_TRUE(join(*rendered, out));
  EXPECT_TRUE(job_logged(settings.job, "转场拼接失败，退回普通拼接（无转场）："));
  EXPECT_EQ(frame_colours(out).size(), 25u + 25u + 20u);  // whole clips, no overlaps
}

TEST_F(Seams, CancelWhileSeamsRenderStopsAndLeavesNothing) {
  std::jthread canceller([&](std::stop_token stop) {
    while (!stop.stop_requested() && !has_part_file(settings.cache_dir)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    settings.job.cancel->store(true);
  });
  auto rendered = render(settings);
  canceller.request_stop();
  canceller.join();
  ASSERT_FALSE(rendered);
  EXPECT_EQ(rendered.error().kind, ErrorKind::Cancelled);
  EXPECT_FALSE(has_part_file(settings.cache_dir));
  EXPECT_TRUE(files_in(settings.temp_dir).empty());
  EXPECT_EQ(wait_for_processes_with(root.path(), 0), 0);
  EXPECT_FALSE(job_logged(settings.job, "改用"));
}

}  // namespace
}  // namespace lm
