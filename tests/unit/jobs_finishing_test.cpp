/*
 * Runs the last steps of a job against real files: stickers are drawn from a folder and placed on
 * the frame, a free name is found, and the finished file or used picture is put under it. The name
 * tests build on each other: numbered_name fits a name to a length, unique_output_path says which
 * one is free, place_output must land on the same numbering while writing, and deliver_output adds
 * the row and the log line. Results are judged by what is on disk afterwards as well as by the
 * returned path or error text.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <set>
#include <tuple>

#include "jobs/finishing.h"
#include "render/clip.h"
#include "support/testing.h"

namespace lm {
namespace {

using lm::testing::TempDir;
using lm::testing::exists;
using lm::testing::read_file;
using lm::testing::sh;
using lm::testing::shq;
using lm::testing::write_file;
namespace fs = std::filesystem;

// Gives 0 when the path cannot be read, so a comparison means something only once the files are
// known to exist. Numbers are unique within one file system only, which is why the callers compare
// files of a single TempDir.
ino_t inode(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}

TEST(JobsStickers, PoolTakesPngFilesOfAnyCaseAndDrawsInCycles) {
  TempDir dir;
  // Only the last extension counts: d.png.txt has .png in the middle and stays out, while A.PNG
  // gets in despite its case.
  for (const char* name : {"A.PNG", "b.png", "c.jpg", "d.png.txt"}) write_file(dir.file(name), "x");
  fs::create_directory(dir.file("e.png"));                     // a folder is no sticker
  fs::create_symlink(dir.file("gone.png"), dir.file("f.png"));  // nor is a dangling link
  write_file(dir.file("\xff\xfe.png"), "x");                    // not UTF-8: skipped, reported
  // The spaces around the folder must be stripped before it is opened.
  StickerPool pool = load_stickers("  " + dir.path() + "  ");
  ASSERT_EQ(pool.stickers, (std::vector<std::string>{dir.file("A.PNG"), dir.file("b.png")}));
  // Just the unreadable name is reported here; the jpg, the folder and the dangling link are left
  // out without being counted.
  EXPECT_EQ(pool.non_utf8.size(), 1u);
  for (int cycle = 0; cycle < 3; ++cycle) {
    std::set<std::string> drawn;
    // The set drops duplicates, so two draws give a size of 2 only if both stickers came up.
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
  // Twelve draws make four groups, 0..2, 3..5, 6..8 and 9..11. The order inside a group is free,
  // so a sorted copy is compared with the pool; this also requires pool.stickers to be in sorted
  // order still after the drawing.
  for (std::size_t c = 0; c < draws.size(); c += 3) {
    std::vector<std::string> cycle(draws.begin() + c, draws.begin() + c + 3);
    std::sort(cycle.begin(), cycle.end());
    EXPECT_EQ(cycle, pool.stickers) << "draws " << c << ".." << c + 2;
  }
}

TEST(JobsStickers, EmptyBlankOrMissingFolderGivesNothing) {
  TempDir dir;
  // Four ways to have no stickers: no folder, one made of blanks (U+3000 is the full-width space),
  // one that does not exist, and one that exists but is empty. None of them is an error.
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

// No sticker covers more than a fifth of the frame's width; smaller ones keep their size. The
// corner lands on even pixels.
TEST(JobsStickers, StickerBoxIsAtMostAFifthOfTheFrameWide) {
  // The box sits in the bottom right corner, one sticker_margin away from both edges. First row:
  // the width is 1080 / 5 = 216, x is 1080 - 18 - 216 = 846 and y is 1920 - 18 - 216 = 1686. Last
  // row: the width is 16 / 5 = 3 and the margin is 8, so 16 - 8 - 3 = 5 is made even as 4.
  const struct {
    std::uint32_t w, h, frame_w, frame_h;
    StickerBox box;
  } cases[] = {
      {270, 270, 1080, 1920, {846, 1686, 216, 216}},    // a quarter of the width: down to a fifth
      {270, 270, 540, 960, {422, 842, 108, 108}},       // half of it: the same fifth (423, 843 made even)
      {216, 100, 1080, 1920, {846, 1802, 216, 100}},    // exactly a fifth: as it is
      {217, 100, 1080, 1920, {846, 1802, 216, 100}},    // 100 * 216 / 217 = 99.5, rounded
      {100, 40, 1080, 1920, {962, 1862, 100, 40}},      // smaller: its own size
      {1000, 1, 1080, 1920, {846, 1900, 216, 1}},       // never thinner than a pixel
      {100, 3000, 1920, 1080, {1802, -1938, 100, 3000}},  // taller than the frame: sticks out at the top
      {64, 64, 16, 16, {4, 4, 3, 3}},                   // the smallest frame still has room for one
  };
  for (const auto& c : cases) {
    const StickerBox box = sticker_box(c.w, c.h, c.frame_w, c.frame_h);
    // The tuples put all four fields into one comparison, so a failure prints both boxes whole.
    EXPECT_EQ(std::tuple(box.x, box.y, box.width, box.height),
              std::tuple(c.box.x, c.box.y, c.box.width, c.box.height))
        << c.w << "x" << c.h << " in " << c.frame_w << "x" << c.frame_h;
  }
}

// The plain name is tried first, then (1), (2) and so on. A dangling link needs care: a check that
// follows links finds nothing there and would call the name free.
TEST(JobsNames, UniqueOutputPathSkipsEveryTakenName) {
  TempDir dir;
  EXPECT_EQ(unique_output_path(dir.path(), "song", "mp4").value(), dir.file("song.mp4"));
  write_file(dir.file("song.mp4"), "x");
  write_file(dir.file("song(1).mp4"), "x");
  fs::create_directory(dir.file("song(2).mp4"));                       // a folder takes a name
  fs::create_symlink(dir.file("nowhere"), dir.file("song(3).mp4"));   // so does a dangling link
  EXPECT_EQ(unique_output_path(dir.path(), "song", "mp4").value(), dir.file("song(4).mp4"));
  // The typed form of the folder is normalised first; nothing is created.
  EXPECT_EQ(unique_output_path("\"" + dir.path() + "/\"", "it's 歌", "mp3").value(),
            dir.file("it's 歌.mp3"));
  EXPECT_FALSE(exists(dir.file("it's 歌.mp3")));
}

// Repeats bytes, not characters: 83 times a three-byte character makes 249 bytes.
std::string repeat(const std::string& text, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += text;
  return out;
}

TEST(JobsNames, LongNamesAreCutAtACharacterBoundaryToFitTheirNumber) {
  const std::string stem = repeat("图", 83);  // 249 bytes: "图…图.mp4" is 253, "(1)" would pass 255
  // The stem loses whole three-byte characters until stem, number and extension fit into 255
  // bytes. For 1, 249 + 7 = 256 is one too many, so 82 characters stay: 246 + 7 = 253. For 1234,
  // 246 + 10 = 256 costs another one: 243 + 10 = 253. Number 0 adds no brackets, and an empty
  // extension adds no dot, so 249 + 3 = 252 fits uncut.
  const struct {
    std::uint64_t n;
    const char* ext;
    std::string expected;
  } cases[] = {
      {0, "mp4", stem + ".mp4"},
      {1, "mp4", repeat("图", 82) + "(1).mp4"},
      {12, "mp4", repeat("图", 82) + "(12).mp4"},
      {1234, "mp4", repeat("图", 81) + "(1234).mp4"},
      {1, "", repeat("图", 83) + "(1)"},
      {2, "jpg", repeat("图", 82) + "(2).jpg"},
  };
  for (const auto& c : cases) {
    const std::string name = numbered_name(stem, c.n, c.ext, 255);
    EXPECT_EQ(name, c.expected) << c.n << c.ext;
    EXPECT_LE(name.size(), 255u);
  }
  // The number and the extension are kept even when they alone are longer than the limit, here 7
  // bytes against 4.
  EXPECT_EQ(numbered_name("ab", 3, "mp4", 4), "(3).mp4");  // no room: the stem goes entirely
}

TEST(JobsNames, ALongChineseNameTwiceGivesTwoOutputs) {
  TempDir dir;
  write_file(dir.file("clip.mp4"), "video");
  const std::string stem = repeat("图", 83);
  std::vector<std::string> placed;
  for (int run = 0; run < 3; ++run) {
    // With false as the last argument the source stays in place, so the same clip can be placed
    // three times.
    auto out = place_output(dir.file("clip.mp4"), dir.path(), stem, "mp4", false);
    ASSERT_TRUE(out) << out.error().text;
    placed.push_back(*out);
    EXPECT_EQ(read_file(*out), "video");
  }
  EXPECT_EQ(placed[0], dir.file(stem + ".mp4"));
  EXPECT_EQ(placed[1], dir.file(repeat("图", 82) + "(1).mp4"));
  EXPECT_EQ(placed[2], dir.file(repeat("图", 82) + "(2).mp4"));
  // The search that only looks must agree with the numbering place_output has just used.
  EXPECT_EQ(unique_output_path(dir.path(), stem, "mp4").value(),
            dir.file(repeat("图", 82) + "(3).mp4"));
}

// Below a plain file every numbered name fails in the same way. A search that took any failure for
// a taken name would count on without end, so only "exists" may lead to the next number.
TEST(JobsNames, TheNameSearchEndsOnAnyErrorButExists) {
  TempDir dir;
  write_file(dir.file("plain"), "a file, not a folder");
  auto unique = unique_output_path(dir.file("plain"), "a", "mp4");
  ASSERT_FALSE(unique);
  EXPECT_EQ(unique.error().text, "Not a directory");
  write_file(dir.file("src.mp4"), "video");
  auto placed = place_output(dir.file("src.mp4"), dir.file("plain"), "a", "mp4", false);
  ASSERT_FALSE(placed);
  // place_output puts the target path in front of the system's reason, while unique_output_path
  // gives the bare reason.
  EXPECT_EQ(placed.error().text, "写入成品失败 " + dir.file("plain/a.mp4") + ": Not a directory");
}

// A hard link would also fill a free name without overwriting, but the output and the cached file
// would then be the same data, and editing one in place would change the other.
TEST(JobsNames, PlaceOutputNeverReplacesAndNeverSharesTheSourcesData) {
  TempDir dir;
  write_file(dir.file("cache.mp4"), "video");
  write_file(dir.file("out.mp4"), "the user's own");
  fs::create_symlink(dir.file("elsewhere.mp4"), dir.file("out(1).mp4"));  // planted link
  auto placed = place_output(dir.file("cache.mp4"), dir.path(), "out", "mp4", false);
  ASSERT_TRUE(placed) << placed.error().text;
  EXPECT_EQ(*placed, dir.file("out(2).mp4"));
  EXPECT_EQ(read_file(*placed), "video");
  EXPECT_NE(inode(*placed), inode(dir.file("cache.mp4")));  // a copy, not a link
  EXPECT_EQ(read_file(dir.file("out.mp4")), "the user's own");
  EXPECT_FALSE(exists(dir.file("elsewhere.mp4")));  // nothing written through the link
  EXPECT_TRUE(exists(dir.file("cache.mp4")));
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
  }
}

TEST(JobsNames, PlaceOutputMovesTheJobsOwnFileButCopiesALinkedOne) {
  TempDir dir;
  fs::create_directory(dir.file("out"));
  write_file(dir.file("own.mp4"), "own");
  // Taken before the move, because the path is gone afterwards. Finding the same number at the
  // target proves that the file itself was moved and not copied.
  const ino_t own = inode(dir.file("own.mp4"));
  auto moved = place_output(dir.file("own.mp4"), dir.file("out"), "a", "mp4", true);
  ASSERT_TRUE(moved) << moved.error().text;
  EXPECT_EQ(inode(*moved), own);
  EXPECT_FALSE(exists(dir.file("own.mp4")));

  write_file(dir.file("entry.mp4"), "cached");
  fs::create_hard_link(dir.file("entry.mp4"), dir.file("pin.mp4"));  // a pinned cache entry
  // True allows a move, but pin.mp4 shares its data with entry.mp4, so moving it would hand the
  // cached data itself to the user. The name is a(1).mp4 because the first half of the test took
  // a.mp4.
  auto copied = place_output(dir.file("pin.mp4"), dir.file("out"), "a", "mp4", true);
  ASSERT_TRUE(copied) << copied.error().text;
  EXPECT_EQ(*copied, dir.file("out/a(1).mp4"));
  EXPECT_NE(inode(*copied), inode(dir.file("entry.mp4")));
  EXPECT_EQ(read_file(dir.file("entry.mp4")), "cached");

  // The error names the target path, though it is the source that does not exist.
  auto missing = place_output(dir.file("nothing.mp4"), dir.file("out"), "b", "mp4", false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text,
            "写入成品失败 " + dir.file("out/b.mp4") + ": No such file or directory");
}

TEST(JobsNames, PlaceOutputCopiesAcrossFileSystems) {
  struct stat a {}, b {};
  // A rename cannot cross devices, so the test needs two different st_dev values to force the
  // copy.
  if (::stat("/dev/shm", &a) != 0 || ::stat("/tmp", &b) != 0 || a.st_dev == b.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  TempDir dir;
  // The process id keeps test runs at the same time from using the same file.
  const std::string src = "/dev/shm/lm_jobs_place_" + std::to_string(::getpid()) + ".mp4";
  write_file(src, "video bytes");
  auto placed = place_output(src, dir.path(), "out", "mp4", true);
  ASSERT_TRUE(placed) << placed.error().text;
  EXPECT_EQ(*placed, dir.file("out.mp4"));
  EXPECT_FALSE(exists(src));  // the job's own file moved, by copy
  EXPECT_EQ(read_file(dir.file("out.mp4")), "video bytes");
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename(), "out.mp4");  // no ".part" left beside it
  }
}

// A small file system of its own, mounted for one test (needs root; skipped otherwise).
class ScopedTmpfs {
 public:
  // A failed mount does not throw; it only shows in mounted(), which the caller has to ask before
  // relying on the size or the read-only option.
  ScopedTmpfs(const std::string& path, const std::string& options) : path_(path) {
    fs::create_directories(path);
    mounted_ = sh("mount -t tmpfs -o " + options + " tmpfs " + shq(path) + " 2>/dev/null") == 0;
  }
  // Must run before the TempDir around the mount point is cleaned up. Declaring this object after
  // the TempDir ensures that, as destruction goes in reverse order.
  ~ScopedTmpfs() {
    if (mounted_) sh("umount " + shq(path_));
  }
  bool mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

// A full output disk and a read-only output folder: the error names the real cause, and
// nothing is left behind.
TEST(JobsNames, PlaceOutputNamesTheFirstRealCause) {
  TempDir dir;
  // 512 KiB cannot fit into the 64 KiB file system mounted below, so the copy runs out of space
  // partway.
  write_file(dir.file("big.mp4"), std::string(512 * 1024, 'v'));
  {
    ScopedTmpfs full(dir.file("full"), "size=64k");
    if (!full.mounted()) GTEST_SKIP() << "cannot mount a tmpfs here (needs root)";
    // The move is allowed but crosses file systems. The error has to be the one from the copy, not
    // the failed rename that led to it.
    auto placed = place_output(dir.file("big.mp4"), dir.file("full"), "out", "mp4", true);
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().text,
              "写入成品失败 " + dir.file("full/out.mp4") + ": No space left on device");
    EXPECT_TRUE(fs::is_empty(dir.file("full")));
    EXPECT_TRUE(exists(dir.file("big.mp4")));  // the job's file stays until it is placed
  }
  {
    ScopedTmpfs read_only(dir.file("ro"), "ro,size=64k");
    // Asserted rather than skipped: the first mount worked, so missing rights are no longer an
    // explanation.
    ASSERT_TRUE(read_only.mounted());
    auto placed = place_output(dir.file("big.mp4"), dir.file("ro"), "out", "mp4", true);
    ASSERT_FALSE(placed);
    EXPECT_EQ(placed.error().text, "写入成品失败 " + dir.file("ro/out.mp4") + ": Read-only file system");
  }
}

TEST(JobsNames, MoveUsedPictureFindsAFreeName) {
  const std::string long_name = repeat("图", 83) + ".jpg";  // 253 bytes
  // The taken names are put into the side folder first. For the long name, "(1).jpg" needs 7 bytes
  // and 249 + 7 = 256 is too long, so one character goes: 246 + 7 = 253.
  const struct {
    std::string picture;
    std::vector<std::string> taken;
    std::string expected;
  } cases[] = {
      {"photo.jpg", {"photo.jpg", "photo(1).jpg"}, "photo(2).jpg"},
      {"photo.jpg", {}, "photo.jpg"},
      {"README", {"README"}, "README(1)"},
      {".jpg", {".jpg"}, ".jpg(1)"},  // a leading dot is part of the name
      {"it's 图.png", {}, "it's 图.png"},
      {long_name, {long_name}, repeat("图", 82) + "(1).jpg"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    fs::create_directory(dir.file("已用图片"));
    for (const auto& t : c.taken) write_file(dir.file("已用图片/" + t), "old");
    write_file(dir.file(c.picture), "picture");
    auto moved = move_used_picture(dir.file(c.picture));
    ASSERT_TRUE(moved) << c.picture << ": " << moved.error().text;
    EXPECT_EQ(*moved, dir.file("已用图片/" + c.expected));
    EXPECT_EQ(read_file(*moved), "picture");
    EXPECT_FALSE(exists(dir.file(c.picture)));
  }
}

TEST(JobsNames, MoveUsedPictureNeverLosesThePicture) {
  TempDir dir;
  // A plain file holds the side folder's name, so the folder can neither be created nor entered.
  write_file(dir.file("已用图片"), "a file where the side folder belongs");
  write_file(dir.file("a.jpg"), "picture");
  auto moved = move_used_picture(dir.file("a.jpg"));
  ASSERT_FALSE(moved);
  EXPECT_FALSE(moved.error().text.empty());
  EXPECT_EQ(read_file(dir.file("a.jpg")), "picture");
}

TEST(JobsNames, DeliverOutputReportsTheRowAndLog) {
  TempDir dir;
  write_file(dir.file("made.mp4"), "video");
  JobContext ctx;
  ctx.job = "single";
  // No extension is passed; the name "a" becomes a.mp4.
  auto placed = deliver_output(ctx, dir.file("made.mp4"), dir.path(), "a", 3, "a.jpg");
  ASSERT_TRUE(placed) << placed.error().text;
  EXPECT_EQ(*placed, dir.file("a.mp4"));
  // Both the source and the folder are missing. Which of them is reported first is left open, so
  // the checks below compare only the start of the texts.
  auto failed = deliver_output(ctx, dir.file("gone.mp4"), dir.file("no/such"), "b", 4, "b.jpg");
  ASSERT_FALSE(failed);
  const auto rows = ctx.rows->snapshot();
  ASSERT_EQ(rows.size(), 2u);
  // The fields are row number, source name, state, output name and progress. On failure the fourth
  // field carries the error text instead.
  EXPECT_EQ(rows[0], "3|a.jpg|完成|a.mp4|100%");
  EXPECT_TRUE(rows[1].starts_with("4|b.jpg|失败|写入成品失败 ")) << rows[1];
  const auto logs = ctx.logs->snapshot();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0], "[ok] 成品：" + dir.file("a.mp4"));
  EXPECT_TRUE(logs[1].starts_with("[error] 写入成品失败 ")) << logs[1];
}

}  // namespace
}  // namespace lm
