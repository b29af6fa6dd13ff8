// The title option: the request member, the titles file, the order titles are drawn in and
// the refusals a titled job meets before it starts.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>

#include "core/paths.h"
#include "jobs/requests.h"
#include "jobs/titles.h"
#include "support/testing.h"

namespace lm {
namespace {

using testing::TempDir;
using testing::write_file;

// The other members stay valid, so a refusal can only come from the title.
Json single_with_title(const Json& title) {
  return Json{{"imageDir", "/p"}, {"outputDir", "/o"}, {"plan", "fixed"}, {"title", title}};
}

TEST(TitleRequest, ReadsEveryMemberOnBothVideoJobs) {
  // The colour mixes upper and lower case on purpose: #Ff8000 must read as 0xFF8000.
  const Json title = Json::parse(R"({"source": "file", "file": "/t/titles.txt", "order": "random",
      "position": "top", "size": 0.08, "color": "#Ff8000", "style": "box", "seconds": 3.5,
      "font": "/f/font.ttf"})");
  auto single = read_single_request(single_with_title(title));
  ASSERT_TRUE(single) << single.error().text;
  // The same title value goes into the second request kind, so both readers are held to identical
  // results in the loop below.
  Json multi_value{{"sourceDir", "/s"}, {"outputDir", "/o"}, {"mode", "audio"}, {"title", title}};
  auto multi = read_multi_request(multi_value);
  ASSERT_TRUE(multi) << multi.error().text;
  for (const TitleOptions& t : {single->title, multi->title}) {
    EXPECT_EQ(t.source, TitleSource::File);
    EXPECT_EQ(t.file, "/t/titles.txt");
    EXPECT_TRUE(t.random);
    EXPECT_EQ(t.style.band, TitleBand::Top);
    EXPECT_DOUBLE_EQ(t.style.size, 0.08);
    EXPECT_EQ(t.style.color, 0xFF8000u);
    EXPECT_EQ(t.style.look, TitleLook::Box);
    EXPECT_DOUBLE_EQ(t.style.seconds, 3.5);
    EXPECT_EQ(t.font, "/f/font.ttf");
  }
  // Absent, or an empty object: no title, and the defaults of the page.
  for (const Json& value : {Json{{"imageDir", "/p"}, {"outputDir", "/o"}, {"plan", "fixed"}},
                            single_with_title(Json::object())}) {
    // An empty title object must behave like a missing one, so both requests go through the same
    // checks.
    auto plain = read_single_request(value);
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->title.source, TitleSource::None);
    EXPECT_EQ(plain->title.style.band, TitleBand::Bottom);
    EXPECT_DOUBLE_EQ(plain->title.style.size, 0.06);
    EXPECT_EQ(plain->title.style.color, 0xFFFFFFu);
    EXPECT_EQ(plain->title.style.look, TitleLook::Outline);
    EXPECT_FALSE(plain->title.random);
  }
}

TEST(TitleRequest, RefusesValuesItCannotDrawNamingTheField) {
  // Each object holds one bad member and leaves out the rest, which fall back to defaults, so the
  // message can only concern that member. A null source is refused as the wrong type rather than
  // treated as absent, and a size of 0 is out of range rather than a request for the default.
  const std::pair<Json, std::string> cases[] = {
      {Json("file"), "请求参数错误：title 应为对象"},
      {Json{{"source", "list"}}, "请求参数错误：字段 title.source 应为 none、file、folder、stem 之一"},
      {Json{{"source", nullptr}}, "请求参数错误：字段 title.source 应为文本"},
      {Json{{"order", "shuffle"}}, "请求参数错误：字段 title.order 应为 inOrder、random 之一"},
      {Json{{"position", "left"}}, "请求参数错误：字段 title.position 应为 top、middle、bottom 之一"},
      {Json{{"style", "shadow"}}, "请求参数错误：字段 title.style 应为 outline、box 之一"},
      {Json{{"color", "red"}}, "请求参数错误：字段 title.color 应为 #RRGGBB 形式的颜色"},
      {Json{{"color", "#12345g"}}, "请求参数错误：字段 title.color 应为 #RRGGBB 形式的颜色"},
      {Json{{"size", 0.5}}, "请求参数错误：字段 title.size 应为 0.01 到 0.2 之间的数字"},
      {Json{{"size", 0}}, "请求参数错误：字段 title.size 应为 0.01 到 0.2 之间的数字"},
      {Json{{"seconds", -1}}, "请求参数错误：字段 title.seconds 应为不小于 0 的秒数"},
      {Json{{"file", 3}}, "请求参数错误：字段 title.file 应为文本"},
  };
  for (const auto& [title, error] : cases) {
    auto req = read_single_request(single_with_title(title));
    ASSERT_FALSE(req) << title.dump();
    EXPECT_EQ(req.error().text, error);
  }
}

TEST(TitleList, ReadsUtf8AndGb18030OneTitleALine) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string bytes;
    std::vector<std::string> titles;
  };
  // Blank lines vanish and blanks around a title are trimmed, while those inside it stay: the
  // padded second title keeps its two inner spaces. The byte order mark must not end up in the
  // first title, and a last line without a newline still counts, as "three" shows.
  const Case cases[] = {
      {"utf8.txt", "\xEF\xBB\xBF春天来了\r\n\r\n  夏日 𠀀 €  \r\n\n", {"春天来了", "夏日 𠀀 €"}},
      // The same text as a Chinese Windows editor saves it, four-byte sequences included.
      {"gb18030.txt",
       "\xB4\xBA\xCC\xEC\xC0\xB4\xC1\xCB\x0D\x0A\x0D\x0A\x20\x20\xCF\xC4\xC8\xD5\x20\x95\x32\x82"
       "\x36\x20\xA2\xE3\x0D\x0A",
       {"春天来了", "夏日 𠀀 €"}},
      {"last.txt", "one\ntwo\nthree", {"one", "two", "three"}},
  };
  for (const Case& c : cases) {
    write_file(dir.file(c.name), c.bytes);
    auto titles = read_title_list(dir.file(c.name));
    ASSERT_TRUE(titles) << c.name << ": " << titles.error().text;
    EXPECT_EQ(*titles, c.titles) << c.name;
  }
}

TEST(TitleList, RefusesAMissingEmptyOrUnreadableList) {
  TempDir dir;
  write_file(dir.file("blank.txt"), "\r\n   \n\xE3\x80\x80\n");  // U+3000 only
  // FF FE is the UTF-16 little-endian mark. FF starts no character in UTF-8 or in GB18030, so both
  // decodings fail and the text is refused instead of turning into garbled titles.
  write_file(dir.file("utf16.txt"), std::string("\xFF\xFE\x25\x66\x29\x59", 6));
  // The folder itself is passed as a path too. It exists, so it gets its own reason instead of the
  // system's message for a missing file.
  const std::pair<std::string, std::string> cases[] = {
      {dir.file("missing.txt"), "「标题文件」读不到：" + dir.file("missing.txt") + "（No such file or directory）"},
      {dir.path(), "「标题文件」读不到：" + dir.path() + "（不是文件）"},
      {dir.file("blank.txt"), "「标题文件」里没有标题：" + dir.file("blank.txt")},
      {dir.file("utf16.txt"), "「标题文件」不是 UTF-8 或 GB18030 文本：" + dir.file("utf16.txt")},
  };
  for (const auto& [path, error] : cases) {
    auto titles = read_title_list(path);
    ASSERT_FALSE(titles) << path;
    EXPECT_EQ(titles.error().kind, ErrorKind::BadInput);
    EXPECT_EQ(titles.error().text, error);
  }
}

TEST(TitleDeck, InOrderOrAtRandomWithoutRepeatsUntilUsedUp) {
  const std::vector<std::string> list{"a", "b", "c", "d"};
  // Six draws from four titles run past the end, so the fifth and sixth start over with "a" and
  // "b".
  TitleDeck in_order(list, false, Rng(7));
  std::vector<std::string> drawn;
  for (int i = 0; i < 6; ++i) drawn.push_back(in_order.next());
  EXPECT_EQ(drawn, (std::vector<std::string>{"a", "b", "c", "d", "a", "b"}));

  // The fixed seed makes the draws repeatable from run to run.
  TitleDeck random(list, true, Rng(12345));
  std::vector<std::string> rounds[3];
  for (auto& round : rounds) {
    for (int i = 0; i < 4; ++i) round.push_back(random.next());
    // Sorting a copy shows that a round holds each title exactly once, whatever the order. This
    // works because the list itself is already sorted; an unsorted list would fail the comparison.
    std::vector<std::string> sorted = round;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, list) << "every title once a round";
  }
  // A shuffle may happen to give the list's own order, so it is enough that one of the three
  // rounds differs.
  EXPECT_TRUE(rounds[0] != list || rounds[1] != list || rounds[2] != list) << "not in order";
}

TEST(JobTitles, RefusesATitledJobItCannotDraw) {
  TempDir dir;
  write_file(dir.file("empty.txt"), "\n\n");
  write_file(dir.file("font.ttf"), "not a font at all, only text");
  // A file source with no path gets a request to choose a file, not a read error about an empty
  // path.
  TitleOptions no_file;
  no_file.source = TitleSource::File;
  TitleOptions empty = no_file;
  empty.file = dir.file("empty.txt");
  // The stem source needs no titles file, so the refusal can only come from the font. It shows
  // that fonts are checked during preparation, before a title is drawn.
  TitleOptions bad_font;
  bad_font.source = TitleSource::Stem;
  bad_font.font = dir.file("font.ttf");
  TitleOptions missing_font = bad_font;
  missing_font.font = dir.file("gone.ttf");
  const std::pair<TitleOptions, std::string> cases[] = {
      {no_file, "请先选择标题文件"},
      {empty, "「标题文件」里没有标题：" + dir.file("empty.txt")},
      {bad_font, "「标题字体」无法读取：" + dir.file("font.ttf") + "（不是字体文件，或文件已损坏）"},
      {missing_font, "「标题字体」无法读取：" + dir.file("gone.ttf") + "（No such file or directory）"},
  };
  for (const auto& [options, error] : cases) {
    auto titles = JobTitles::prepare(options);
    ASSERT_FALSE(titles) << error;
    EXPECT_EQ(titles.error().kind, ErrorKind::BadInput);
    EXPECT_EQ(titles.error().text, error);
  }
  // Default options succeed but hold nothing. The result therefore has two levels: the outer one
  // says whether preparation failed, the inner one whether there are titles at all, and callers
  // must test both before use.
  auto none = JobTitles::prepare(TitleOptions{});
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

TEST(JobTitles, TakesTheTextTheSourceNames) {
  TempDir dir;
  write_file(dir.file("titles.txt"), "一\n二\n");
  TitleOptions from_file;
  from_file.source = TitleSource::File;
  from_file.file = dir.file("titles.txt");
  auto file = JobTitles::prepare(from_file);
  ASSERT_TRUE(file && *file) << (file ? "" : file.error().text);
  // With a file source both arguments are ignored and the texts come from the list in order. The
  // object keeps its position between calls, so the third call wraps round to the first of the two
  // titles.
  EXPECT_EQ((*file)->next_text("folder", "stem"), "一");
  EXPECT_EQ((*file)->next_text("folder", "stem"), "二");
  EXPECT_EQ((*file)->next_text("folder", "stem"), "一");
  // Without a list the text is one of the arguments: the first for a folder source, the second for
  // a stem source.
  for (const auto& [source, expected] : {std::pair{TitleSource::Folder, "folder"}, {TitleSource::Stem, "stem"}}) {
    TitleOptions options;
    options.source = source;
    auto titles = JobTitles::prepare(options);
    ASSERT_TRUE(titles && *titles);
    EXPECT_EQ((*titles)->next_text("folder", "stem"), expected);
  }
}

// A chosen font leads; a character it lacks comes from the system's Chinese font, and the
// font files are part of what names the drawn title.
TEST(JobTitles, AChosenFontLeadsAndTheSystemFillsIn) {
  // The test depends on a font at a fixed path and is skipped where that file is absent.
  const std::string latin = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  if (!testing::exists(latin)) GTEST_SKIP() << "needs Debian's fonts-dejavu-core";
  auto chosen = open_title_font(latin);
  ASSERT_TRUE(chosen) << chosen.error().text;
  // An empty path opens the system's font with no chosen one in front.
  auto system = open_title_font("");
  ASSERT_TRUE(system);
  // Face 0 is the chosen font. The Chinese character must come from a later face, which proves the
  // fallback was used.
  EXPECT_EQ(chosen->find(U'A')->face, 0u);
  ASSERT_TRUE(chosen->find(U'中'));
  EXPECT_GT(chosen->find(U'中')->face, 0u);
  EXPECT_NE(chosen->identity(), system->identity());
  TitleStyle style;
  // Text, style, frame size and the last argument are the same in both calls, so only the fonts
  // can make the two identities differ.
  auto a = title_overlay(*chosen, "Title 标题", style, 640, 360, 30);
  auto b = title_overlay(*system, "Title 标题", style, 640, 360, 30);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->identity, b->identity);
}

}  // namespace
}  // namespace lm
