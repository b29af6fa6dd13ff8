/*
 * Checks how many clips are made at once, how a clip's inputs turn into a cache file name, and
 * which files may be used or deleted. A request becomes a text key, the key is hashed to 64 bits
 * with FNV-1a, and the hash in hex becomes the name, so a setting missing from the key would let a
 * stale clip be reused. The key and trimming tests work on real files in a temporary folder,
 * because sizes and modification times decide the outcome.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "core/paths.h"
#include "render/clip_cache.h"
#include "render/clip_pool.h"
#include "support/render_support.h"
#include "support/testing.h"

namespace lm {
namespace {

namespace fs = std::filesystem;
using testing::ScopedEnv;
using testing::TempDir;

TEST(RenderClipWorkers, DefaultsAndOverride) {
  struct Case {
    std::string kind;
    unsigned cores;
    std::optional<std::string> env;
    unsigned want;
  };
  // Without an override, cpu takes half the cores, from 1 up to 4, and gpu takes one per core up
  // to 6; a core count of 0 is treated like 4, giving 2 and 4. A readable override replaces that
  // but is held to the core count, so 64 on 16 cores gives 16. Zero, negative, overflowing or
  // non-numeric text falls back to the default.
  const Case cases[] = {
      {"cpu", 8, std::nullopt, 4}, {"cpu", 2, std::nullopt, 1}, {"cpu", 1, std::nullopt, 1},
      {"cpu", 32, std::nullopt, 4}, {"cpu", 0, std::nullopt, 2}, {"gpu", 8, std::nullopt, 6},
      {"gpu", 3, std::nullopt, 3},  {"gpu", 0, std::nullopt, 4}, {"", 6, std::nullopt, 3},
      {"cpu", 16, "3", 3},          {"cpu", 16, "64", 16},       {"cpu", 16, " +5 ", 5},
      {"cpu", 16, "0", 4},          {"cpu", 16, "abc", 4},       {"cpu", 16, "+", 4},
      {"cpu", 16, "-3", 4},         {"cpu", 16, "", 4},          {"cpu", 16, "99999999999999999999", 4},
      {"gpu", 16, "\xff", 6},       {"gpu", 4, "12", 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind + " " + std::to_string(c.cores) + " " + c.env.value_or("<unset>"));
    EXPECT_EQ(clip_workers_for(c.kind, c.cores, c.env), c.want);
  }
}

TEST(RenderClipWorkers, ReadsTheEnvironment) {
  ScopedEnv env("LUMERRA_CLIP_WORKERS", "1");
  EXPECT_EQ(clip_workers("gpu"), 1u);
}

TEST(RenderClipWorkers, LogLineNamesCountKindAndCores) {
  JobContext job;
  EncoderChoice gpu;
  gpu.kind = "gpu";
  // With one worker nothing runs side by side, so no line is logged. This check must come before
  // the calls that do log to the same job.
  log_clip_workers(job, gpu, 1);
  EXPECT_TRUE(job.logs->snapshot().empty());
  log_clip_workers(job, gpu, 3);
  EXPECT_TRUE(testing::job_logged(job, "片段并发生成：3 路（GPU 编码，可用核心 "));
  log_clip_workers(job, EncoderChoice{}, 2);
  EXPECT_TRUE(testing::job_logged(job, "片段并发生成：2 路（CPU 编码，可用核心 "));
}

TEST(RenderCacheNames, FnvAndHex) {
  EXPECT_EQ(fnv1a64(""), 0xcbf29ce484222325ull);
  EXPECT_EQ(fnv1a64("a"), 0xaf63dc4c8601ec8cull);
  EXPECT_EQ(fnv1a64("foobar"), 0x85944171f73967e8ull);
  EXPECT_EQ(hex16(0x0123456789abcdefull), "0123456789abcdef");
  EXPECT_EQ(hex16(0xaull), "000000000000000a");
  EXPECT_EQ(clip_cache_name("a"), "c_af63dc4c8601ec8c.mp4");
  EXPECT_EQ(clip_request_key("/m/图 1.jpg", "zoom-in", 3.0, 1080, 1920), "/m/图 1.jpg|zoom-in|3.000|1080x1920");
  EXPECT_EQ(clip_request_key("/m/a.jpg", "", 2.9996, 2, 2), "/m/a.jpg||3.000|2x2");
}

TEST(RenderCacheNames, KeyFollowsSettingsAndPictureFile) {
  TempDir dir;
  const std::string pic = dir.file("a.jpg");
  testing::write_file(pic, "12345");
  struct stat st{};
  ASSERT_EQ(::stat(pic.c_str(), &st), 0);
  const std::string mtime = std::to_string(st.st_mtim.tv_sec * 1000000000LL + st.st_mtim.tv_nsec);

  RenderSettings s;
  s.fps = 30;
  s.zoom = 1.5;
  const std::string key = clip_cache_key(s, pic, 320, 240, 3.0, "pan-up");
  // s5 is the five bytes written above, and b6000000 comes from the default bitrate, which this
  // test has not touched yet.
  EXPECT_EQ(key, pic + "|pan-up|3.000|320x240|f30|z1.50|s5|m" + mtime + "|b6000000|r3|fitcover");

  s.zoom = 1.501;  // the key keeps two decimals of the zoom
  EXPECT_EQ(clip_cache_key(s, pic, 320, 240, 3.0, "pan-up"), key);
  s.zoom = 1.55;
  EXPECT_NE(clip_cache_key(s, pic, 320, 240, 3.0, "pan-up"), key);
  s.zoom = 50;  // requested value, not the clamped one
  EXPECT_NE(clip_cache_key(s, pic, 320, 240, 3.0, "pan-up").find("|z50.00|"), std::string::npos);
  s.zoom = 1.5;
  s.encoder.name = "h264_nvenc";  // the encoder is not part of the key
  EXPECT_EQ(clip_cache_key(s, pic, 320, 240, 3.0, "pan-up"), key);
  s.bitrate = " 6000k ";  // the same ceiling written another way
  EXPECT_EQ(clip_cache_key(s, pic, 320, 240, 3.0, "pan-up"), key);
  s.bitrate = "800k";  // a clip made under another ceiling is not reused
  EXPECT_NE(clip_cache_key(s, pic, 320, 240, 3.0, "pan-up"), key);
  s.bitrate = "6M";
  s.fps = 25;
  EXPECT_NE(clip_cache_key(s, pic, 320, 240, 3.0, "pan-up"), key);
  s.fps = 30;
  // Every fit mode, "auto" included, composes other pixels than the rest.
  std::set<std::string> keys{key};
  for (const Fit fit : {Fit::Blur, Fit::Black, Fit::Auto}) {
    s.fit = fit;
    keys.insert(clip_cache_key(s, pic, 320, 240, 3.0, "pan-up"));
  }
  // The set began with the Cover key, so four entries mean that no two fit modes share a key.
  EXPECT_EQ(keys.size(), 4u);
  s.fit = Fit::Cover;

  // A new picture under the old name gets a new key.
  testing::write_file(pic, "123456");
  // The file grew from 5 to 6 bytes, so the key differs even if the clock did not move between the
  // two writes.
  EXPECT_NE(clip_cache_key(s, pic, 320, 240, 3.0, "pan-up"), key);
  EXPECT_NE(clip_cache_key(s, dir.file("missing.jpg"), 320, 240, 3.0, "pan-up").find("|s0|m0|"),
            std::string::npos);
}

TEST(RenderCacheNames, UsableMediaFile) {
  TempDir dir;
  testing::write_file(dir.file("small"), std::string(1024, 'x'));
  testing::write_file(dir.file("big"), std::string(1025, 'x'));
  fs::create_directory(dir.file("folder"));
  fs::create_symlink(dir.file("big"), dir.file("link"));
  // 1024 bytes is still too small and 1025 is enough; a symlink is judged by its target.
  EXPECT_FALSE(usable_media_file(dir.file("small")));
  EXPECT_TRUE(usable_media_file(dir.file("big")));
  EXPECT_TRUE(usable_media_file(dir.file("link")));
  EXPECT_FALSE(usable_media_file(dir.file("folder")));
  EXPECT_FALSE(usable_media_file(dir.file("missing")));
}

// Cache files with a given size and age in seconds.
void put(const std::string& path, std::size_t size, long age_seconds) {
  // The temporary stream closes at the end of this statement, before utimes runs; a later flush
  // would set the modification time back to now.
  std::ofstream(path, std::ios::binary) << std::string(size, 'c');
  struct timeval now{};
  gettimeofday(&now, nullptr);
  struct timeval times[2] = {{now.tv_sec - age_seconds, 0}, {now.tv_sec - age_seconds, 0}};
  ASSERT_EQ(utimes(path.c_str(), times), 0);
}

// Directory order is unspecified, so the names are sorted to compare with a fixed list.
std::vector<std::string> names_in(const std::string& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename().string());
  std::sort(out.begin(), out.end());
  return out;
}

TEST(RenderCacheTrim, DeletesOldestUntilWithinLimit) {
  TempDir data;
  ScopedEnv appdata("APPDATA", data.path());
  const std::string cache = cache_dir();
  ASSERT_TRUE(fs::is_directory(cache));
  put(cache + "/c_old.mp4", 400, 7200);
  put(cache + "/c_mid.mp4", 400, 3600);
  put(cache + "/c_new.mp4", 400, 1800);
  // Young files may belong to another instance still writing them: never deleted.
  put(cache + "/c_busy.mp4.abcdefgh.part", 400, 10);
  fs::create_directory(cache + "/sub");
  put(cache + "/sub/inner.mp4", 5000, 9000);
  ASSERT_EQ(mkfifo((cache + "/pipe").c_str(), 0600), 0);
  fs::create_symlink(cache + "/gone", cache + "/broken");

  // The four files of 400 bytes make 1600; the 5000 bytes inside sub are not counted, or this call
  // would already delete. The seven names are those files plus sub, pipe and broken.
  trim_clip_cache(1600);  // exactly the total: nothing happens
  EXPECT_EQ(names_in(cache).size(), 7u);

  // The young file's 400 bytes count towards the total: without them, dropping c_old alone would
  // reach 800 and c_mid would stay.
  trim_clip_cache(900);  // 1600 -> drop the two oldest (800) -> 800 <= 900
  EXPECT_EQ(names_in(cache), (std::vector<std::string>{"broken", "c_busy.mp4.abcdefgh.part", "c_new.mp4",
                                                        "pipe", "sub"}));
  EXPECT_TRUE(fs::exists(cache + "/sub/inner.mp4"));

  trim_clip_cache(100);  // only the young file would be left to delete, and it stays
  EXPECT_EQ(names_in(cache), (std::vector<std::string>{"broken", "c_busy.mp4.abcdefgh.part", "pipe", "sub"}));
}

}  // namespace
}  // namespace lm
