#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include "jobs/finishing.h"
#include "render/clip.h"
#include "support/testing.h"

namespace lm {
namespace {

using lm::testing::TempDir;
using lm::testing::exists;
using lm::testing::read_file;
using lm::testing::write_file;
namespace fs = std::filesystem;

ino_t inode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(JobsStickers, PoolTakesPngFilesOfAnyCaseAndDrawsInCycles) {
  TempDir dir;
  for (const char* name : {"A.PNG", "b.png", "c.jpg", "d.png.txt"}) write_file(dir.file(name), "x");
  fs::create_directory(dir.file("e.png"));                     // a folder is no sticker
  fs::create_symlink(dir.file("gone.png"), dir.file("f.png"));  // nor is a dangling link
  write_file(dir.file("\xff\xfe.png"), "x");                    // not UTF-8: skipped, reported
  StickerPool pool = load_stickers("  " + dir.path() + "  ");
  ASSERT_EQ(pool.stickers, (std::vector<std::string>{dir.file("A.PNG"), dir.file("b.png")}));
  EXPECT_EQ(pool.non_utf8.size(), 1u);
  for (int cycle = 0; cycle < 3; ++cycle) {
    std::set<std::string> drawn;
    for (int i = 0; i < 2; ++i) drawn.insert(pick_sticker(pool).value());
    EXPECT_EQ(drawn.size(), 2u) << "cycle " << cycle;
  }
}

TEST(JobsStickers, CyclesOfThreeNeverRepeatWithinACycle) {
  TempDir dir;
  for (const char* name : {"1.png", "2.png", "3.png"}) write_file(dir.file(name), "x");
  StickerPool pool = load_stickers(dir.path());
  ASSERT_EQ(pool.stickers.size(), 3u);
  std::vector<std::string> draws;
  for (int i = 0; i < 12; ++i) draws.push_back(pick_sticker(pool).value());
  for (std::size_t c = 0; c < draws.size(); c += 3) {
    std::vector<std::string> cycle(draws.begin() + c, draws.begin() + c + 3);
    std::sort(cycle.begin(), cycle.end());
    EXPECT_EQ(cycle, pool.stickers) << "draws " << c << ".." << c + 2;
  }
}

TEST(JobsStickers, EmptyBlankOrMissingFolderGivesNothing) {
  TempDir dir;
  for (const std::string& folder : {std::string(""), std::string(" \u3000 "), dir.file("missing"),
                                   dir.path()}) {
    StickerPool pool = load_stickers(folder);
    EXPECT_TRUE(pool.stickers.empty()) << folder;
    EXPECT_FALSE(pick_sticker(pool)) << folder;
  }
}

TEST(JobsStickers, MarginIsASixtiethOfTheShortSideWithinEightToForty) {
  const struct {
    std::uint32_t w, h, margin;
  } cases[] = {{1080, 1920, 18}, {320, 240, 8}, {4096, 2160, 36}, {1920, 1080, 18},
               {16384, 16384, 40}, {2, 2, 8}, {539, 2000, 8}, {540, 2000, 9}};
  for (const auto& c : cases) {
    EXPECT_EQ(sticker_margin(c.w, c.h), c.margin) << c.w << "x" << c.h;
  }
}

TEST(JobsStickers, OverlayArgumentsReadTheStickerAsOnePicture) {
  const EncoderChoice encoder;
  const auto enc = encoder_args(encoder, "6M");
  // Relative names are made absolute and given as files, never as patterns or protocols.
  const std::string here = "file:" + std::filesystem::current_path().string() + "/";
  for (const bool audio : {true, false}) {
    std::vector<std::string> expected{"-y", "-i", here + "in 50%d.mp4", "-f", "image2", "-pattern_type",
                                      "none", "-i", here + "s[1]%03d.png", "-filter_complex",
                                      "[0:v][1:v]overlay=W-w-18:H-h-18:format=auto[vout]", "-map",
                                      "[vout]"};
    if (audio) expected.insert(expected.end(), {"-map", "0:a?", "-c:a", "copy"});
    expected.insert(expected.end(), enc.begin(), enc.end());
    expected.insert(expected.end(), {"-movflags", "+faststart", here + "out.mp4"});
    EXPECT_EQ(overlay_args("in 50%d.mp4", "s[1]%03d.png", audio, 18, encoder, "6M", "out.mp4"),
              expected);
  }
}

TEST(JobsNames, UniqueOutputPathSkipsEveryTakenName) {
  TempDir dir;
  EXPECT_EQ(unique_output_path(dir.path(), "song", "mp4"), dir.file("song.mp4"));
  write_file(dir.file("song.mp4"), "x");
  write_file(dir.file("song(1).mp4"), "x");
  fs::create_directory(dir.file("song(2).mp4"));                       // a folder takes a name
  fs::create_symlink(dir.file("nowhere"), dir.file("song(3).mp4"));   // so does a dangling link
  EXPECT_EQ(unique_output_path(dir.path(), "song", "mp4"), dir.file("song(4).mp4"));
  // The typed form of the folder is normalised first; nothing is created.
  EXPECT_EQ(unique_output_path("\"" + dir.path() + "/\"", "it's 歌", "mp3"), dir.file("it's 歌.mp3"));
  EXPECT_FALSE(exists(dir.file("it's 歌.mp3")));
}

TEST(JobsNames, PlaceOutputLinksReplacesAndReportsFailure) {
  TempDir dir;
  write_file(dir.file("src.mp4"), "video");
  write_file(dir.file("out.mp4"), "old");
  ASSERT_TRUE(place_output(dir.file("src.mp4"), dir.file("out.mp4")));
  EXPECT_EQ(read_file(dir.file("out.mp4")), "video");
  EXPECT_EQ(inode(dir.file("out.mp4")), inode(dir.file("src.mp4")));  // a hard link, no copy

  const std::string dst = dir.file("none/out.mp4");
  auto missing = place_output(dir.file("nothing.mp4"), dst);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().starts_with("写入成品失败 " + dst + ": ")) << missing.error();
  EXPECT_GT(missing.error().size(), ("写入成品失败 " + dst + ": ").size());
}

TEST(JobsNames, PlaceOutputCopiesAcrossFileSystems) {
  struct stat a {}, b {};
  if (::stat("/dev/shm", &a) != 0 || ::stat("/tmp", &b) != 0 || a.st_dev == b.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  TempDir dir;
  const std::string src = "/dev/shm/lm_jobs_place_" + std::to_string(::getpid()) + ".mp4";
  write_file(src, "video bytes");
  auto placed = place_output(src, dir.file("out.mp4"));
  fs::remove(src);
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(read_file(dir.file("out.mp4")), "video bytes");
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename(), "out.mp4");  // no ".part" left beside it
  }
}

TEST(JobsNames, MoveUsedPictureFindsAFreeName) {
  const struct {
    const char* picture;
    std::vector<const char*> taken;
    const char* expected;
  } cases[] = {
      {"photo.jpg", {"photo.jpg", "photo(1).jpg"}, "photo(2).jpg"},
      {"photo.jpg", {}, "photo.jpg"},
      {"README", {"README"}, "README(1)"},
      {".jpg", {".jpg"}, ".jpg(1)"},  // a leading dot is part of the name
      {"it's 图.png", {}, "it's 图.png"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::create_directory(dir.file("已用图片"));
    for (const char* t : c.taken) write_file(dir.file(std::string("已用图片/") + t), "old");
    write_file(dir.file(c.picture), "picture");
    auto moved = move_used_picture(dir.file(c.picture));
    ASSERT_TRUE(moved) << c.picture << ": " << moved.error();
    EXPECT_EQ(*moved, dir.file(std::string("已用图片/") + c.expected));
    EXPECT_EQ(read_file(*moved), "picture");
    EXPECT_FALSE(exists(dir.file(c.picture)));
  }
}

TEST(JobsNames, MoveUsedPictureNeverLosesThePicture) {
  TempDir dir;
  write_file(dir.file("已用图片"), "a file where the side folder belongs");
  write_file(dir.file("a.jpg"), "picture");
  auto moved = move_used_picture(dir.file("a.jpg"));
  ASSERT_FALSE(moved);
  EXPECT_FALSE(moved.error().empty());
  EXPECT_EQ(read_file(dir.file("a.jpg")), "picture");
}

TEST(JobsNames, DeliverOutputReportsTheRowAndLog) {
  TempDir dir;
  write_file(dir.file("made.mp4"), "video");
  JobContext ctx;
  ctx.job = "single";
  auto placed = deliver_output(ctx, dir.file("made.mp4"), dir.path(), "a", 3, "a.jpg");
  ASSERT_TRUE(placed) << placed.error();
  EXPECT_EQ(*placed, dir.file("a.mp4"));
  auto failed = deliver_output(ctx, dir.file("gone.mp4"), dir.file("no/such"), "b", 4, "b.jpg");
  ASSERT_FALSE(failed);
  const auto rows = ctx.rows->snapshot();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0], "3|a.jpg|完成|a.mp4|100%");
  EXPECT_TRUE(rows[1].starts_with("4|b.jpg|失败|写入成品失败 ")) << rows[1];
  const auto logs = ctx.logs->snapshot();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0], "[ok] 成品：" + dir.file("a.mp4"));
  EXPECT_TRUE(logs[1].starts_with("[error] 写入成品失败 ")) << logs[1];
}

}  // namespace
}  // namespace lm
