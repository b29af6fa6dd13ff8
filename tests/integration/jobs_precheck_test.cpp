// The material check with Debian's ffprobe on tiny generated files.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "jobs/precheck.h"
#include "support/jobs_batch_support.h"

namespace lm {
namespace {

using namespace lm::testing;
namespace fs = std::filesystem;

// Runs precheck_materials on folders of generated pictures and tones and compares the JSON it
// returns, down to the order of keys and items. items_of turns the answer's items into Expected
// values and expect_items compares two such lists by position, so a wrong order fails as surely as
// a wrong text. Further arguments change the judgement: a job kind changes what counts as a
// problem, a title count adds an item and a closing key, and a fit frame adds crop notes and
// totals. An unusable folder comes back as an error instead of a result.
struct Expected {
  std::string name;
  std::string kind;
  std::string level;
  std::string detail;
};

// Every item must have exactly five fields. The fifth, the folder, is not copied, so tests that
// care about it read the JSON directly. A wrong count is recorded as a failure but does not stop
// the conversion.
std::vector<Expected> items_of(const OJson& result) {
  std::vector<Expected> items;
  for (const auto& item : result["items"]) {
    EXPECT_EQ(item.size(), 5u);
    items.push_back({item["name"], item["kind"], item["level"], item["detail"]});
  }
  return items;
}

// Any size, odd ones included (the test patterns round odd sizes down to even).
void make_png(const std::string& path, int width, int height) {
  // RGB stores full colour for each pixel, so odd widths and heights need no rounding.
  const std::string source =
      "color=c=teal:s=" + std::to_string(width) + "x" + std::to_string(height) + ",format=rgb24";
  // A fatal assertion returns only from this helper. The calling test goes on without the picture
  // and will fail again further down.
  ASSERT_EQ(sh("ffmpeg -v error -nostdin -y -f lavfi -i " + shq(source) +
               " -frames:v 1 -update 1 " + shq(path)),
            0);
}

void expect_items(const std::vector<Expected>& actual, const std::vector<Expected>& expected) {
  // The sizes have to match first, as the loop indexes both lists by the same position.
  ASSERT_EQ(actual.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(actual[i].name, expected[i].name) << i;
    EXPECT_EQ(actual[i].kind, expected[i].kind) << expected[i].name;
    EXPECT_EQ(actual[i].level, expected[i].level) << expected[i].name;
    EXPECT_EQ(actual[i].detail, expected[i].detail) << expected[i].name;
  }
}

TEST(JobsPrecheck, LevelsDetailsAndOrder) {
  TempDir dir;
  // The sizes sit on the edges of the bands: a height of 360 is low, 480 and 719 are middling, 720
  // is good. The odd-size note is independent of them, so 1280x719 collects two notes, while
  // 1921x1080 gets only the odd one.
  const struct {
    int width, height;
    std::string level, notes;
  } pictures[] = {
      {640, 360, "warn", "｜分辨率偏低，放大到成片尺寸会明显发糊"},
      {640, 480, "warn", "｜分辨率一般，大尺寸输出可能不够清晰"},
      {1280, 718, "warn", "｜分辨率一般，大尺寸输出可能不够清晰"},
      {1280, 719, "warn",
       "｜分辨率一般，大尺寸输出可能不够清晰｜宽或高是奇数，输出时会自动补成偶数"},
      {1921, 1080, "warn", "｜宽或高是奇数，输出时会自动补成偶数"},
      {1280, 720, "ok", ""},
      {1920, 1080, "ok", ""},
  };
  std::vector<Expected> expected;  // in work-list order: pictures, then audio, by name
  for (const auto& p : pictures) {
    const std::string size = std::to_string(p.width) + "x" + std::to_string(p.height);
    make_png(dir.file(size + ".png"), p.width, p.height);
    expected.push_back({size + ".png", "image", p.level, size + "｜png" + p.notes});
  }
  // A portrait phone photo: stored 480x320 sideways, turned upright by its orientation tag.
  make_picture(dir.file("phone.jpg"), 480, 320);
  // The tag changes no stored pixel, so the expected 320x480 can only come from reading the
  // orientation. With -n exiftool takes 6 as the raw value.
  ASSERT_EQ(sh("exiftool -q -overwrite_original -Orientation=6 -n " + shq(dir.file("phone.jpg"))),
            0);
  expected.push_back(
      {"phone.jpg", "image", "warn", "320x480｜mjpeg｜分辨率偏低，放大到成片尺寸会明显发糊"});
  // This sort has to come before the audio entries are added, since pictures precede audio
  // whatever their names are.
  std::sort(expected.begin(), expected.end(),
            [](const Expected& a, const Expected& b) { return a.name < b.name; });
  write_file(dir.file("zz not a picture.jpg"), "plain text wearing a picture's name");
  make_tone(dir.file("stereo.wav"), 1.0);
  // The last argument is the channel count; six channels earn the warning about mixing down to
  // stereo.
  make_tone(dir.file("surround.wav"), 1.0, 440, 6);
  expected.push_back({"stereo.wav", "audio", "ok", "1.0s｜pcm_s16le｜44100Hz｜2 声道"});
  expected.push_back({"surround.wav", "audio", "warn",
                      "1.0s｜pcm_s16le｜44100Hz｜6 声道｜多声道，混音时会自动降为立体声"});
  // Warnings before everything else, each group keeping the work-list order.
  std::stable_partition(expected.begin(), expected.end(),
                        [](const Expected& e) { return e.level == "warn"; });

  // The spaces and quotes around the path must be stripped: the result is expected to name the
  // bare folder.
  auto result = precheck_materials("  \"" + dir.path() + "\"  ");
  ASSERT_TRUE(result) << result.error().text;
  const auto items = items_of(*result);
  ASSERT_FALSE(items.empty());
  // The broken file comes first with ffprobe's own words.
  EXPECT_EQ(items[0].name, "zz not a picture.jpg");
  EXPECT_EQ(items[0].kind, "image");
  EXPECT_EQ(items[0].level, "error");
  EXPECT_FALSE(items[0].detail.empty());
  // The broken file's detail is ffprobe's own wording, which the test does not fix. Its item is
  // therefore copied into the expected list, and the comparison really covers the items after it.
  expected.insert(expected.begin(), items[0]);
  expect_items(items, expected);

  EXPECT_EQ((*result)["dir"], dir.path());
  // Seven sized pictures, the phone photo and the broken file make 9: a file counts as a picture
  // by its name, even if it cannot be read.
  EXPECT_EQ((*result)["images"], 9);
  EXPECT_EQ((*result)["audios"], 2);
  EXPECT_EQ((*result)["problems"], 1);
  // Five of the seven sized pictures, the phone photo and the six-channel tone make 7; the broken
  // file counts as a problem instead.
  EXPECT_EQ((*result)["warnings"], 7);
  std::vector<std::string> keys;
  // The keys are compared in the order the object holds them, so moving a key in the result breaks
  // this check.
  for (const auto& [key, value] : result->items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"dir", "images", "audios", "problems", "warnings",
                                            "items", "logs"}));
  EXPECT_EQ((*result)["logs"], (OJson{"目录：" + dir.path(), "发现图片 9 张，音频 2 个",
                                      "预检完成：1 个错误，7 个提示"}));
}

TEST(JobsPrecheck, SubFoldersAreExaminedOnlyWhenTheFolderHoldsNoMaterial) {
  TempDir dir;
  const std::string layout = dir.file("layout");
  for (const char* sub : {"b", "a", ".hidden"}) fs::create_directories(layout + "/" + sub);
  make_picture(layout + "/b/p.png", 1280, 720);
  make_tone(layout + "/a/t.wav", 1.0);
  make_picture(layout + "/a/q.png", 1280, 720);
  make_picture(layout + "/.hidden/h.png", 1280, 720);
  auto nested = precheck_materials(layout);
  ASSERT_TRUE(nested) << nested.error().text;
  // Two and not three: the picture in .hidden is left out.
  EXPECT_EQ((*nested)["images"], 2);
  EXPECT_EQ((*nested)["audios"], 1);
  // Grouped by sub-folder, in byte order.
  std::vector<std::string> names;
  for (const auto& item : (*nested)["items"]) names.push_back(item["folder"].get<std::string>() + "/" + item["name"].get<std::string>());
  // b was created before a, yet a is reported first.
  EXPECT_EQ(names, (std::vector<std::string>{"a/q.png", "a/t.wav", "b/p.png"}));

  // Own material present: the sub-folders are left alone.
  make_picture(layout + "/own.png", 1280, 720);
  auto own = precheck_materials(layout);
  ASSERT_TRUE(own) << own.error().text;
  // One new picture in the folder itself drops the count from 2 to 1 and the audio from 1 to 0, so
  // the two layouts are never added together.
  EXPECT_EQ((*own)["images"], 1);
  EXPECT_EQ((*own)["audios"], 0);

  // The empty sub-folder shows that having sub-folders is not enough; the refusal names the outer
  // folder.
  fs::create_directories(dir.file("empty/sub"));
  const struct {
    std::string dir, error;
  } refusals[] = {
      {dir.file("empty"), "目录里没有找到图片或音频素材：" + dir.file("empty")},
      {dir.file("missing"), "目录不存在或不可访问: " + dir.file("missing")},
  };
  for (const auto& r : refusals) {
    auto result = precheck_materials(r.dir);
    ASSERT_FALSE(result) << r.dir;
    EXPECT_EQ(result.error().text, r.error);
  }
}

// Checked for a job, a folder is judged as that job will judge it, in the start's words.
TEST(JobsPrecheck, AJobsCheckJudgesTheFolderAsTheJobWill) {
  TempDir dir;
  const std::string mp3 = dir.file("mp3 only");
  fs::create_directories(mp3);
  make_tone(mp3 + "/song.mp3", 0.5);
  write_file(mp3 + "/notes.txt", "not material");
  // Without a job this folder would pass, as audio alone is material. The single job needs
  // pictures, so the lack is reported as a problem inside a successful result, not as an error.
  auto single = precheck_materials(mp3, {"single", ""});
  ASSERT_TRUE(single) << single.error().text;
  EXPECT_EQ((*single)["images"], 0);
  EXPECT_EQ((*single)["audios"], 1);
  EXPECT_EQ((*single)["problems"], 1);
  const auto items = items_of(*single);
  // One file but two items: the finding about the folder itself comes first, then the song.
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].kind, "folder");
  EXPECT_EQ(items[0].name, "mp3 only");
  EXPECT_EQ(items[0].detail, "图片目录没有可用图片（支持 jpg/jpeg/jpe/jfif/png/bmp/webp）：" + mp3);
  EXPECT_EQ(items[1].name, "song.mp3");
  // Even an empty folder answers, with the same error.
  fs::create_directories(dir.file("empty"));
  auto empty = precheck_materials(dir.file("empty"), {"single", ""});
  ASSERT_TRUE(empty) << empty.error().text;
  EXPECT_EQ((*empty)["problems"], 1);

  // The sub-folder job: only the sub-folders count; one without pictures is skipped by the
  // job; mode "audio" without any audio cannot follow audio.
  const std::string layout = dir.file("layout");
  for (const char* sub : {"a", "b", "c"}) fs::create_directories(layout + "/" + sub);
  make_picture(layout + "/own.png", 1280, 720);
  make_picture(layout + "/b/p.png", 1280, 720);
  make_picture(layout + "/a/q.png", 1280, 720);
  write_file(layout + "/c/readme.txt", "no pictures");
  auto multi = precheck_materials(layout, {"multi", "audio"});
  ASSERT_TRUE(multi) << multi.error().text;
  // own.png beside the sub-folders is not counted, since the sub-folder job does not use it.
  EXPECT_EQ((*multi)["images"], 2);
  std::vector<std::string> seen;
  for (const auto& item : (*multi)["items"]) {
    seen.push_back(item["folder"].get<std::string>() + "|" + item["name"].get<std::string>() + "|" +
                   item["level"].get<std::string>() + "|" + item["detail"].get<std::string>());
  }
  // The finding about the whole layout has an empty folder field and leads the list. After it the
  // items go by sub-folder, so the warning for c stays behind the good pictures of a and b.
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "|layout|warn|所有子目录都没有音频：「模式 1」会全部按「每个图片持续」的秒数制作",
                      "a|q.png|ok|1280x720｜png", "b|p.png|ok|1280x720｜png",
                      "c|c|warn|子目录内没有图片，制作时会跳过"}));
  // One track in one sub-folder is enough to remove the layout's warning, which takes the count
  // from 2 to 1.
  make_tone(layout + "/b/t.wav", 0.5);
  auto with_audio = precheck_materials(layout, {"multi", "audio"});
  ASSERT_TRUE(with_audio);
  EXPECT_EQ((*with_audio)["warnings"], 1);  // only the folder without pictures
  auto by_duration = precheck_materials(layout, {"multi", "duration"});
  ASSERT_TRUE(by_duration);
  EXPECT_EQ((*by_duration)["warnings"], 1);

  auto flat = precheck_materials(mp3, {"multi", "audio"});
  ASSERT_TRUE(flat) << flat.error().text;
  // song.mp3 is not listed, because a file outside a sub-folder plays no part in this job.
  ASSERT_EQ((*flat)["items"].size(), 1u);
  EXPECT_EQ((*flat)["items"][0]["detail"], "素材目录下没有子文件夹，无法制作：" + mp3);
  EXPECT_EQ((*flat)["problems"], 1);

  // A missing folder stays an error even when checked for a job, unlike an empty one.
  for (const char* job : {"single", "multi"}) {
    auto missing = precheck_materials(dir.file("missing"), {job, "audio"});
    ASSERT_FALSE(missing) << job;
    EXPECT_EQ(missing.error().text, "目录不存在或不可访问: " + dir.file("missing"));
  }
}

// The pictures each mode will show whole or cropped, in frames of a requested size and in
// frames that take each video's first picture's size.
TEST(JobsPrecheck, CountsWhatEachFitShowsWholeOrCropped) {
  TempDir dir;
  make_png(dir.file("a-land.png"), 1600, 1200);
  make_png(dir.file("b-port.png"), 1200, 1600);
  make_png(dir.file("c-wide.png"), 1600, 900);
  write_file(dir.file("d-broken.jpg"), "no picture");
  // The loss under cover is one minus the ratio of the two shapes. In a 1080x1920 frame, 0.5625
  // wide for each unit of height, a's 4:3 keeps 0.5625 / 1.333 = 42% and loses 58%. b's 3:4 keeps
  // 75% and loses 25%, and c's 16:9 keeps 32% and loses 68%.
  const struct {
    FitFrame frame;
    std::uint64_t whole, cropped;
    std::vector<std::string> notes;  // of a, b, c
  } cases[] = {
      {{Fit::Cover, 1080, 1920}, 0, 3, {"｜铺满画面会裁掉约 58%", "｜铺满画面会裁掉约 25%", "｜铺满画面会裁掉约 68%"}},
      {{Fit::Auto, 1081, 1921}, 2, 1, {"", "｜铺满画面会裁掉约 25%", ""}},
      {{Fit::Black, 1080, 1920}, 3, 0, {"", "", ""}},
      // Each video in the size of its first picture, a-land's 4:3.
      {{Fit::Cover, 0, 0}, 1, 2, {"", "｜铺满画面会裁掉约 44%", "｜铺满画面会裁掉约 25%"}},
      {{Fit::Auto, 0, 0}, 2, 1, {"", "", "｜铺满画面会裁掉约 25%"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fit_name(c.frame.fit) + " " + std::to_string(c.frame.width));
    // Auto crops where little is lost and shows the rest whole. In the 4:3 frame taken from a, c
    // would lose 25% and is cropped, while b would lose 44% and is shown whole.
    auto result = precheck_materials(dir.path(), {}, std::nullopt, c.frame);
    ASSERT_TRUE(result) << result.error().text;
    // The two counts add up to 3 although the folder holds four pictures: the broken one has no
    // size to judge.
    EXPECT_EQ((*result)["fit"], (OJson{{"mode", fit_name(c.frame.fit)}, {"whole", c.whole}, {"cropped", c.cropped}}));
    const auto items = items_of(*result);
    ASSERT_EQ(items.size(), 4u);
    EXPECT_EQ(items[0].name, "d-broken.jpg");
    const char* sizes[] = {"1600x1200", "1200x1600", "1600x900"};
    // The broken file takes the first place as an error, so the three good pictures start at index
    // 1.
    for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(items[i + 1].detail, sizes[i] + std::string("｜png") + c.notes[i]);
    const std::string label = c.frame.fit == Fit::Auto ? "自动" : c.frame.fit == Fit::Cover ? "铺满裁切" : "黑边";
    const OJson& logs = (*result)["logs"];
    // This guards the unsigned subtraction below, which would wrap around with fewer than two
    // lines.
    ASSERT_GE(logs.size(), 2u);
    EXPECT_EQ(logs[logs.size() - 2], "按「" + label + "」适配画面：完整显示 " + std::to_string(c.whole) + " 张，裁切 " +
                                         std::to_string(c.cropped) + " 张");
    std::vector<std::string> keys;
    for (const auto& [key, value] : result->items()) keys.push_back(key);
    // fit stands between the warnings and the items, and is present only when a frame was given.
    EXPECT_EQ(keys, (std::vector<std::string>{"dir", "images", "audios", "problems", "warnings", "fit", "items", "logs"}));
  }

  // The sub-folder layout: each folder's pictures against that folder's first picture.
  TempDir layout;
  fs::create_directories(layout.file("one"));
  fs::create_directories(layout.file("two"));
  make_png(layout.file("one/a.png"), 600, 800);
  make_png(layout.file("one/b.png"), 800, 600);
  make_png(layout.file("two/a.png"), 800, 600);
  make_png(layout.file("two/b.png"), 800, 600);
  auto nested = precheck_materials(layout.path(), {}, std::nullopt, FitFrame{Fit::Cover, 0, 0});
  ASSERT_TRUE(nested) << nested.error().text;
  // In folder one the first picture is upright, so only the wide b.png is cropped; both pictures
  // of two match their own first. Judged against one/a.png throughout, three would be cropped.
  EXPECT_EQ((*nested)["fit"]["whole"], 3);
  EXPECT_EQ((*nested)["fit"]["cropped"], 1);
}

}  // namespace
}  // namespace lm

namespace lm {
namespace {

using namespace lm::testing;

// The titles of a list against the videos the job will make: enough, too few, or a list
// that cannot be read; the count closes the result.
TEST(JobsPrecheck, CountsTitlesAgainstTheVideos) {
  TempDir dir;
  // A picture of this size earns no note, so the problems and warnings counted below come from the
  // titles alone.
  make_png(dir.file("a.png"), 1280, 720);
  // The blank line is not a title: four lines give 3 titles.
  write_file(dir.file("titles.txt"), "一\n\n二\n三\n");
  struct Case {
    TitleCount titles;
    std::string level, detail;
    std::optional<std::size_t> count;
  };
  // Without a number of videos there is nothing to compare, so the list is merely counted. Too few
  // titles only warn, because the job starts the list again: with 3 titles for 5 videos, two are
  // used twice.
  const Case cases[] = {
      {{dir.file("titles.txt"), 3}, "ok", "共 3 条标题，将制作 3 个视频", 3},
      {{dir.file("titles.txt"), std::nullopt}, "ok", "共 3 条标题", 3},
      {{dir.file("titles.txt"), 5}, "warn", "共 3 条标题，将制作 5 个视频｜标题比视频少，用完后会从头再用", 3},
      {{dir.file("none.txt"), 5}, "error",
       "「标题文件」读不到：" + dir.file("none.txt") + "（No such file or directory）", std::nullopt},
  };
  for (const Case& c : cases) {
    auto result = precheck_materials(dir.path(), {}, c.titles);
    ASSERT_TRUE(result) << result.error().text;
    const auto items = items_of(*result);
    // The item is found by its kind, so its place among the pictures is left open.
    const auto titles = std::find_if(items.begin(), items.end(), [](const Expected& e) { return e.kind == "titles"; });
    ASSERT_NE(titles, items.end());
    EXPECT_EQ(titles->name, fs::path(c.titles.file).filename().string());
    EXPECT_EQ(titles->level, c.level);
    EXPECT_EQ(titles->detail, c.detail);
    EXPECT_EQ((*result)["problems"], c.level == "error" ? 1u : 0u);
    EXPECT_EQ((*result)["warnings"], c.level == "warn" ? 1u : 0u);
    const auto last = std::prev(result->end());
    EXPECT_EQ(last.key(), "titles");
    // An unreadable list gives null and not 0, which keeps it apart from a list without titles.
    EXPECT_EQ(last.value(), c.count ? OJson(*c.count) : OJson(nullptr));
  }
  // Without a titles file the result is as it always was.
  auto plain = precheck_materials(dir.path());
  ASSERT_TRUE(plain);
  EXPECT_FALSE(plain->contains("titles"));
}

TEST(JobsPrecheck, ReadsItsTitlesArgument) {
  // Null means that no titles were asked for. That is a success holding an empty value, so the
  // outer and the inner result are checked separately.
  auto none = read_title_count(Json(nullptr));
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
  auto both = read_title_count(Json{{"file", "/t/x.txt"}, {"videos", 4}});
  ASSERT_TRUE(both && *both);
  EXPECT_EQ((*both)->file, "/t/x.txt");
  EXPECT_EQ((*both)->videos, 4u);
  // A missing file, a negative number and a number written as text are each refused, not quietly
  // treated as absent.
  for (const Json& bad : {Json{{"videos", 4}}, Json{{"file", "/x"}, {"videos", -1}}, Json{{"file", "/x"}, {"videos", "4"}}}) {
    EXPECT_FALSE(read_title_count(bad)) << bad.dump();
  }
}

}  // namespace
}  // namespace lm
