#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/time.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <filesystem>
#include <thread>

#include "core/paths.h"
#include "render/clip_cache.h"
#include "render/clip_pool.h"
#include "support/render_support.h"
#include "support/testing.h"

namespace lm {
namespace {

namespace fs = std::filesystem;
using namespace lm::testing;

std::vector<std::string> cache_files(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

bool row_seen(const JobContext& job, const std::string& text) {
  for (const auto& line : job.rows->snapshot()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

ClipJob request(const std::string& picture, const std::string& effect, double duration,
                std::uint64_t video, std::uint32_t w, std::uint32_t h) {
  return {clip_request_key(picture, effect, duration, w, h), picture, effect, duration, video,
          "视频" + std::to_string(video + 1), {}};
}

TEST(RenderPoolReal, SecondRunTakesEveryClipFromTheCache) {
  TempDir root;
  ScopedEnv appdata("APPDATA", root.path());
  ScopedEnv workers("LUMERRA_CLIP_WORKERS", "2");
  RenderSettings settings = render_settings(root.path());
  const std::string a = make_picture(root.file("a.png"), 200, 150, "red");
  const std::string b = make_picture(root.file("b.png"), 200, 150, "blue");
  const std::string c = make_picture(root.file("c.png"), 200, 150, "green");
  const std::vector<ClipJob> jobs{request(a, "zoom-in", 0.5, 0, 160, 120), request(b, "", 0.5, 0, 160, 120),
                                  request(a, "zoom-in", 0.5, 1, 160, 120), request(c, "pan-up", 0.7, 1, 160, 120)};
  const std::map<std::uint64_t, std::uint64_t> needed{{0, 2}, {1, 2}};

  const auto first = render_clips(settings, jobs, 160, 120, needed);
  ASSERT_EQ(first.size(), 4u);
  for (const auto& r : first) ASSERT_TRUE(r) << r.error().text;
  EXPECT_EQ(*first[0], *first[2]);  // equal keys are rendered once
  EXPECT_EQ(cache_files(settings.cache_dir).size(), 3u);
  for (const auto& name : cache_files(settings.cache_dir)) {
    EXPECT_TRUE(name.starts_with("c_") && name.ends_with(".mp4") && name.size() == 22) << name;
  }
  // Three units: video 0 hears of its own clips only; the shared unit counts for the first.
  EXPECT_TRUE(row_seen(settings.job, "片段 1/2"));
  EXPECT_TRUE(row_seen(settings.job, "片段 2/2"));

  // Any ffmpeg start would fail now: the second run must not start one.
  RenderSettings again = render_settings(root.path());
  again.ffmpeg = root.file("no-such-ffmpeg");
  const auto second = render_clips(again, jobs, 160, 120, needed);
  for (std::size_t i = 0; i < jobs.size(); ++i) {
    ASSERT_TRUE(second[i]) << second[i].error().text;
    EXPECT_EQ(*second[i], *first[i]);
  }

  // Without the cache the same settings fail with the runner's start error.
  again.cache_dir = root.file("other-cache");
  const auto cold = render_clips(again, {jobs[0]}, 160, 120, needed);
  ASSERT_FALSE(cold[0]);
  EXPECT_NE(cold[0].error().text.find("无法启动 ffmpeg"), std::string::npos) << cold[0].error().text;
}

TEST(RenderPoolReal, TooSmallCacheEntryIsRenderedAgain) {
  TempDir root;
  ScopedEnv appdata("APPDATA", root.path());
  RenderSettings settings = render_settings(root.path());
  const std::string pic = make_picture(root.file("a.png"), 200, 150);
  const std::string key = clip_cache_key(settings, pic, 160, 120, 0.5, "zoom-in");
  fs::create_directories(settings.cache_dir);
  const std::string path = settings.cache_dir + "/" + clip_cache_name(key);
  write_file(path, std::string(1024, 'x'));
  const auto clip = render_clip_cached(settings, pic, 160, 120, 0.5, "zoom-in");
  ASSERT_TRUE(clip) << clip.error().text;
  EXPECT_EQ(video_info(path).codec, "h264");
  EXPECT_EQ(fs::equivalent(*clip, path), true);  // the job's pin of the new entry
}

std::uintmax_t inode_of(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

// An entry changed after it was stored (written over in place, cut short) is never reused:
// it is deleted and rendered again.
TEST(RenderPoolReal, ChangedOrCutEntriesAreRenderedAgain) {
  TempDir root;
  ScopedEnv appdata("APPDATA", root.path());
  RenderSettings settings = render_settings(root.path());
  const std::string pic = make_picture(root.file("a.png"), 200, 150);
  const std::string other = make_picture(root.file("b.png"), 200, 150, "yellow");
  const std::string entry =
      settings.cache_dir + "/" + clip_cache_name(clip_cache_key(settings, pic, 160, 120, 2.0, ""));
  const auto first = render_clip_cached(settings, pic, 160, 120, 2.0, "");
  ASSERT_TRUE(first) << first.error().text;
  const std::string good = read_file(entry);
  const auto again = render_clip_cached(settings, pic, 160, 120, 2.0, "");
  ASSERT_TRUE(again);
  EXPECT_EQ(inode_of(*again), inode_of(entry));  // reused as it is

  // Another 3 s video written into the entry's own data, then the entry cut in half.
  const auto third = render_clip_cached(settings, other, 160, 120, 3.0, "");
  ASSERT_TRUE(third);
  const std::string wrong = read_file(*third);
  for (const std::string& bytes : {wrong, good.substr(0, good.size() / 2)}) {
    fs::remove_all(settings.temp_dir);
    fs::create_directories(settings.temp_dir);
    {
      std::ofstream in_place(entry, std::ios::binary | std::ios::in | std::ios::out | std::ios::trunc);
      in_place << bytes;
    }
    const auto fresh = render_clip_cached(settings, pic, 160, 120, 2.0, "");
    ASSERT_TRUE(fresh) << fresh.error().text;
    EXPECT_NEAR(video_info(*fresh).duration, 2.0, 0.25);
    EXPECT_EQ(read_file(*fresh).size(), good.size());
  }
}

// A trim by another instance cannot take the clips a job has looked up.
TEST(RenderPoolReal, PinnedClipsSurviveATrim) {
  TempDir root;
  ScopedEnv appdata("APPDATA", root.path());
  RenderSettings settings = render_settings(root.path());
  settings.cache_dir = cache_dir();
  const std::string pic = make_picture(root.file("a.png"), 200, 150);
  const auto clip = render_clip_cached(settings, pic, 160, 120, 1.0, "");
  ASSERT_TRUE(clip) << clip.error().text;
  // The entry made old, then a trim to nothing, as another instance over its limit would.
  const std::string entry =
      settings.cache_dir + "/" + clip_cache_name(clip_cache_key(settings, pic, 160, 120, 1.0, ""));
  struct timeval old[2] = {{1000, 0}, {1000, 0}};
  ASSERT_EQ(::utimes(entry.c_str(), old), 0);
  trim_clip_cache(0);
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_NEAR(video_info(*clip).duration, 1.0, 0.25);
}

TEST(RenderPoolReal, CancelStopsEveryWorkerAndLeavesNoPartFile) {
  TempDir root;
  ScopedEnv appdata("APPDATA", root.path());
  ScopedEnv workers("LUMERRA_CLIP_WORKERS", "2");
  RenderSettings settings = render_settings(root.path(), 30);
  std::vector<ClipJob> jobs;
  for (int i = 0; i < 6; ++i) {
    const std::string pic = make_picture(root.file("p" + std::to_string(i) + ".png"), 320, 240);
    jobs.push_back(request(pic, "zoom-in", 20.0, 0, 640, 480));  // long enough to be stopped
  }
  std::jthread canceller([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    settings.job.cancel->store(true);
  });
  const auto results = render_clips(settings, jobs, 640, 480, {{0, 6}});
  canceller.join();
  ASSERT_EQ(results.size(), 6u);
  std::size_t cancelled = 0;
  for (const auto& r : results) {
    if (!r) {
      EXPECT_EQ(r.error().kind, ErrorKind::Cancelled);
      ++cancelled;
    }
  }
  EXPECT_EQ(cancelled, 6u);  // the two running clips stop, the rest are never started
  for (const auto& name : cache_files(settings.cache_dir)) EXPECT_FALSE(name.ends_with(".part")) << name;
  EXPECT_EQ(wait_for_processes_with(settings.cache_dir, 0), 0);
}

}  // namespace
}  // namespace lm
