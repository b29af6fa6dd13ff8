/*
 * Pins down how JSON from outside becomes the request structures of the jobs: which keys are
 * required, what absent ones default to, which values are refused and how the refusal names the
 * field. The tests mostly take a small valid object, change one thing in it and hand it to the
 * reader for single, multi or transcode requests, or to the one for the frame of the material
 * check. A reader returns either a filled structure or an error text. Types are checked whatever
 * the plan or mode, while many ranges are judged only when the chosen plan or options use the
 * value.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/text.h"
#include "jobs/requests.h"

namespace lm {
namespace {

// Holds just the three required keys. The plan "fixed" matters to later tests: it leaves
// targetCount unjudged, so they can try values such as 0 without meeting the range check.
Json minimal_single() {
  return Json{{"imageDir", "/p"}, {"outputDir", "/o"}, {"plan", "fixed"}};
}

TEST(JobsRequests, SingleWithoutOptionalKeysTakesEveryDefault) {
  // These defaults are part of the request format: a client that leaves a key out depends on them,
  // so changing one changes the result of requests that stay the same.
  auto req = read_single_request(minimal_single());
  ASSERT_TRUE(req) << req.error().text;
  EXPECT_EQ(req->imageDir, "/p");
  EXPECT_EQ(req->outputDir, "/o");
  EXPECT_EQ(req->plan, "fixed");
  EXPECT_EQ(req->audioDir, "");
  EXPECT_EQ(req->stickerDir, "");
  EXPECT_FALSE(req->useSticker);
  EXPECT_FALSE(req->deleteUsed);
  EXPECT_FALSE(req->dedup);
  EXPECT_EQ(req->targetCount, 999u);
  EXPECT_FALSE(req->limitLength);
  EXPECT_DOUBLE_EQ(req->limitSeconds, 5.0);
  const EncodeOpts& e = req->encode;
  EXPECT_EQ(e.width, 1920u);
  EXPECT_EQ(e.height, 1080u);
  EXPECT_FALSE(e.useImageSize);
  EXPECT_EQ(e.bitrate, "6M");
  EXPECT_EQ(e.fps, 30u);
  // Equal bounds give every picture the same length unless a request spreads them.
  EXPECT_DOUBLE_EQ(e.durMin, 3.0);
  EXPECT_DOUBLE_EQ(e.durMax, 3.0);
  EXPECT_DOUBLE_EQ(e.zoom, 1.5);
  EXPECT_EQ(e.effectMode, "random");
  EXPECT_EQ(e.effect, "zoom-in");
  EXPECT_EQ(e.transition, "");
  EXPECT_DOUBLE_EQ(e.transitionSec, 0.5);
  EXPECT_FALSE(e.beatSync);
  EXPECT_EQ(e.fit, Fit::Cover);  // earlier requests make the same videos as before
}

TEST(JobsRequests, SingleReadsEveryKeyAndIgnoresUnknownOnes) {
  // The values differ from the defaults, so a key that was not read would show up as its default.
  // The unknown keys "extra" and "encode.unknown" are ignored even with an array or null as value,
  // whereas null in a known key is refused.
  const Json value = Json::parse(R"({
    "imageDir": "图片", "audioDir": "a", "stickerDir": "s", "outputDir": "o",
    "useSticker": true, "deleteUsed": true, "dedup": true, "plan": "whatever",
    "targetCount": 3, "limitLength": true, "limitSeconds": 2.5, "extra": [1, 2],
    "encode": {"width": 320, "height": 240, "useImageSize": true, "bitrate": "5500k",
               "fps": 24, "durMin": 2, "durMax": 5, "zoom": 1, "effectMode": "all",
               "effect": "pan-up", "transition": "fade", "transitionSec": 0.25,
               "beatSync": true, "fit": "blur", "unknown": null}})");
  auto req = read_single_request(value);
  ASSERT_TRUE(req) << req.error().text;
  // A relative folder is joined to the working folder, and its non-ASCII name passes through
  // unchanged.
  EXPECT_EQ(req->imageDir, std::filesystem::current_path().string() + "/图片");
  EXPECT_EQ(req->plan, "whatever");  // an unknown plan passes the reading
  EXPECT_EQ(req->targetCount, 3u);
  EXPECT_TRUE(req->useSticker && req->deleteUsed && req->dedup && req->limitLength);
  EXPECT_DOUBLE_EQ(req->limitSeconds, 2.5);
  EXPECT_EQ(req->encode.width, 320u);
  EXPECT_EQ(req->encode.fps, 24u);
  EXPECT_DOUBLE_EQ(req->encode.durMin, 2.0);
  EXPECT_DOUBLE_EQ(req->encode.durMax, 5.0);
  EXPECT_EQ(req->encode.bitrate, "5500k");
  EXPECT_EQ(req->encode.effectMode, "all");
  EXPECT_EQ(req->encode.transition, "fade");
  EXPECT_TRUE(req->encode.beatSync);
  EXPECT_EQ(req->encode.fit, Fit::Blur);
}

// One request broken in a single place. The test only searches the message for the key, so a patch
// with two faults could pass for the wrong reason.
struct BadField {
  const char* patch;  // JSON object merged over a valid single request
  const char* key;    // the name the error must carry
};

// Folders that look like an ffmpeg protocol or option ("concat:aud", "-y") are read as
// folders below the working folder; typed forms are normalised; empty ones stay empty.
TEST(JobsRequests, FoldersAreMadeAbsoluteWhenRead) {
  // The expected paths start from the working folder of the test process. Once a path begins with
  // a slash, ffmpeg can take it neither for a protocol nor for an option.
  const std::string here = std::filesystem::current_path().string();
  const Json single{{"imageDir", "concat:aud"}, {"outputDir", "-y"}, {"plan", "fixed"},
                    {"audioDir", " \"/m/a\" "}, {"stickerDir", ""}};
  // audioDir arrives with spaces and quotes around it, as a pasted path may. Both go, and the rest
  // is already absolute, so the working folder is not put in front.
  auto s = read_single_request(single);
  ASSERT_TRUE(s) << s.error().text;
  EXPECT_EQ(s->imageDir, here + "/concat:aud");
  EXPECT_EQ(s->outputDir, here + "/-y");
  EXPECT_EQ(s->audioDir, "/m/a");
  EXPECT_EQ(s->stickerDir, "");
  auto m = read_multi_request(Json{{"sourceDir", "http:x"}, {"outputDir", "/o"}, {"mode", "audio"}, {"musicDir", "m"},
                                   {"stickerDir", "-i"}});
  ASSERT_TRUE(m) << m.error().text;
  EXPECT_EQ(m->sourceDir, here + "/http:x");
  EXPECT_EQ(m->outputDir, "/o");
  EXPECT_EQ(m->musicDir, here + "/m");
  EXPECT_EQ(m->stickerDir, here + "/-i");
  // outputDir is required as a key but may be blank: two spaces are read as an empty folder, not
  // as the working folder.
  auto t = read_transcode_request(Json{{"sourceDir", "pipe:0"}, {"outputDir", "  "}});
  ASSERT_TRUE(t) << t.error().text;
  EXPECT_EQ(t->sourceDir, here + "/pipe:0");
  EXPECT_EQ(t->outputDir, "");
}

TEST(JobsRequests, SingleBadFieldsFailNamingTheKey) {
  // The rows cover wrong types, null, and numbers that do not fit. 4294967296 is 2^32, one more
  // than 32 unsigned bits can hold, and 2.5 is not whole. Nothing is converted to make it fit: "3"
  // is no number, 1 is no boolean, and "Blur" is not "blur". An explicit null does not count as an
  // absent key, even where a default exists.
  const BadField cases[] = {
      {R"({"targetCount": -1})", "targetCount"},
      {R"({"targetCount": 2.5})", "targetCount"},
      {R"({"targetCount": 4294967296})", "targetCount"},
      {R"({"targetCount": "3"})", "targetCount"},
      {R"({"targetCount": null})", "targetCount"},
      {R"({"imageDir": null})", "imageDir"},
      {R"({"audioDir": null})", "audioDir"},
      {R"({"outputDir": 5})", "outputDir"},
      {R"({"useSticker": 1})", "useSticker"},
      {R"({"dedup": "true"})", "dedup"},
      {R"({"limitSeconds": "5"})", "limitSeconds"},
      {R"({"encode": 3})", "encode"},
      {R"({"encode": {"fps": -30}})", "encode.fps"},
      {R"({"encode": {"width": 1e12}})", "encode.width"},
      {R"({"encode": {"bitrate": null}})", "encode.bitrate"},
      {R"({"encode": {"bitrate": "abc"}})", "encode.bitrate"},
      {R"({"encode": {"bitrate": ""}})", "encode.bitrate"},
      {R"({"encode": {"bitrate": "6 MB"}})", "encode.bitrate"},
      {R"({"encode": {"bitrate": "0k"}})", "encode.bitrate"},
      {R"({"encode": {"zoom": true}})", "encode.zoom"},
      {R"({"encode": {"beatSync": null}})", "encode.beatSync"},
      {R"({"encode": {"fit": "Blur"}})", "encode.fit"},
      {R"({"encode": {"fit": ""}})", "encode.fit"},
      {R"({"encode": {"fit": null}})", "encode.fit"},
      {R"({"encode": {"fit": 2}})", "encode.fit"},
  };
  for (const auto& c : cases) {
    Json value = minimal_single();
    const Json patch = Json::parse(c.patch);
    // Without merging, a patch's "encode" replaces the whole object. The base has none, so every
    // encode key the patch leaves out takes its default.
    value.update(patch, /*merge_objects=*/false);
    auto req = read_single_request(value);
    ASSERT_FALSE(req) << c.patch;
    // Keys inside encode are reported with their path, such as encode.fps, so the user can find
    // them in the request.
    EXPECT_TRUE(contains(req.error().text, c.key)) << c.patch << " -> " << req.error().text;
  }
}

// Every number a job could only misread is refused by name; the edges are accepted; a value
// the plan or mode leaves unused is not judged.
TEST(JobsRequests, NumbersOutsideWhatAJobCanUseAreRefused) {
  // Accepted and refused values stand side by side, such as 16 against 15 for a width and 120
  // against 121 for fps, which fixes both ends of a range. Other rows repeat a bad value where it
  // is not used: a zoom of 0 passes under matchAudio, and limitSeconds of 0 passes unless the plan
  // is matchAudio and limitLength is on.
  const struct {
    const char* patch;  // merged over a fitMusic request (a multi one for "multi")
    const char* error;  // the whole refusal, or nullptr when the request reads
  } cases[] = {
      {R"({"encode": {"width": 15}})", "请求参数错误：字段 encode.width 应为16 到 16384 之间的整数"},
      {R"({"encode": {"width": 0}})", "请求参数错误：字段 encode.width 应为16 到 16384 之间的整数"},
      {R"({"encode": {"height": 16385}})", "请求参数错误：字段 encode.height 应为16 到 16384 之间的整数"},
      {R"({"encode": {"width": 16, "height": 16384}})", nullptr},
      {R"({"encode": {"fps": 0}})", "请求参数错误：字段 encode.fps 应为1 到 120 之间的整数"},
      {R"({"encode": {"fps": 121}})", "请求参数错误：字段 encode.fps 应为1 到 120 之间的整数"},
      {R"({"encode": {"fps": 1}})", nullptr},
      {R"({"encode": {"fps": 120}})", nullptr},
      {R"({"encode": {"durMin": 0}})", "请求参数错误：字段 encode.durMin 应为大于 0 的秒数"},
      {R"({"encode": {"durMax": -1}})", "请求参数错误：字段 encode.durMax 应为大于 0 的秒数"},
      {R"({"encode": {"durMin": 5, "durMax": 2}})", "请求参数错误：字段 encode.durMin 不能大于 encode.durMax"},
      {R"({"encode": {"durMin": 0.01, "durMax": 0.01}})", nullptr},
      {R"({"encode": {"zoom": 0.99}})", "请求参数错误：字段 encode.zoom 应为1 到 10 之间的数字"},
      {R"({"encode": {"zoom": 10.01}})", "请求参数错误：字段 encode.zoom 应为1 到 10 之间的数字"},
      {R"({"encode": {"zoom": 1}})", nullptr},
      {R"({"encode": {"zoom": 10}})", nullptr},
      {R"({"encode": {"transition": "fade", "transitionSec": 0}})",
       "请求参数错误：字段 encode.transitionSec 应为大于 0 的秒数"},
      {R"({"encode": {"transition": "", "transitionSec": 0}})", nullptr},
      {R"({"encode": {"transition": "fade", "transitionSec": 10}})", nullptr},  // shortened, with a word
      {R"({"targetCount": 0})", "请求参数错误：字段 targetCount 应为不小于 1 的整数"},
      {R"({"targetCount": 1})", nullptr},
      // Unused by the plan: not judged.
      {R"({"plan": "fixed", "targetCount": 0, "encode": {"transition": "fade", "transitionSec": 0}})", nullptr},
      {R"({"plan": "matchAudio", "encode": {"durMin": 0, "durMax": 0, "zoom": 0}})", nullptr},
      {R"({"plan": "matchAudio", "limitLength": true, "limitSeconds": 0})",
       "请求参数错误：字段 limitSeconds 应为大于 0 的秒数"},
      {R"({"plan": "matchAudio", "limitLength": false, "limitSeconds": 0})", nullptr},
      {R"({"limitLength": true, "limitSeconds": 0})", nullptr},
      {R"({"multi": true, "customSize": true, "width": 8})", "请求参数错误：字段 width 应为16 到 16384 之间的整数"},
      {R"({"multi": true, "customSize": false, "width": 8, "height": 0})", nullptr},
      {R"({"multi": true, "fps": 0})", "请求参数错误：字段 fps 应为1 到 120 之间的整数"},
      {R"({"multi": true, "imageSeconds": 0})", "请求参数错误：字段 imageSeconds 应为大于 0 的秒数"},
      {R"({"multi": true, "zoom": 100})", "请求参数错误：字段 zoom 应为1 到 10 之间的数字"},
      {R"({"multi": true, "randomEffect": false, "zoom": 100})", nullptr},
      {R"({"multi": true, "transition": "fade", "transitionSec": -1})", "请求参数错误：字段 transitionSec 应为大于 0 的秒数"},
  };
  for (const auto& c : cases) {
    Json patch = Json::parse(c.patch);
    // "multi" is a marker for this table, not a request key. It selects the base request and the
    // reader, and is erased before the patch is merged.
    const bool multi = patch.contains("multi");
    Json value = multi ? Json{{"sourceDir", "/s"}, {"outputDir", "/o"}, {"mode", "audio"}}
                       : Json{{"imageDir", "/p"}, {"audioDir", "/a"}, {"outputDir", "/o"}, {"plan", "fitMusic"}};
    patch.erase("multi");
    // A "plan" in the patch replaces fitMusic here, which is how the rows for other plans work.
    value.update(patch, /*merge_objects=*/false);
    // The two readers return different types, so each lambda reduces its result to a string, empty
    // when the request was accepted. It returns its own copy of the text, because r ends with the
    // lambda.
    const std::string error = multi ? [&] { auto r = read_multi_request(value); return r ? "" : r.error().text; }()
                                    : [&] { auto r = read_single_request(value); return r ? "" : r.error().text; }();
    // A null error in the table becomes the empty string, so one comparison serves both outcomes.
    // Refusals are compared in full, which makes the wording part of the test.
    EXPECT_EQ(error, c.error ? c.error : "") << c.patch;
  }
}

TEST(JobsRequests, MissingRequiredKeysFailNamingTheKey) {
  // One key at a time is taken out of an otherwise complete request, so the error can only be
  // about that key. The same is done below for multi and transcode requests, which have their own
  // required keys.
  for (const char* key : {"imageDir", "outputDir", "plan"}) {
    Json value = minimal_single();
    value.erase(key);
    auto req = read_single_request(value);
    ASSERT_FALSE(req) << key;
    EXPECT_TRUE(contains(req.error().text, key)) << req.error().text;
  }
  for (const char* key : {"sourceDir", "outputDir", "mode"}) {
    Json value{{"sourceDir", "s"}, {"outputDir", "o"}, {"mode", "audio"}};
    value.erase(key);
    auto req = read_multi_request(value);
    ASSERT_FALSE(req) << key;
    EXPECT_TRUE(contains(req.error().text, key)) << req.error().text;
  }
  for (const char* key : {"sourceDir", "outputDir"}) {
    Json value{{"sourceDir", "s"}, {"outputDir", "o"}};
    value.erase(key);
    auto req = read_transcode_request(value);
    ASSERT_FALSE(req) << key;
    EXPECT_TRUE(contains(req.error().text, key)) << req.error().text;
  }
}

// The JSON library stores a parsed non-negative integer as unsigned, but an int assigned in C++ as
// signed. A reader that handled only the parsed form would refuse the 7 set here.
TEST(JobsRequests, WholeNumbersBuiltInCodeReadLikeParsedOnes) {
  Json value = minimal_single();
  value["targetCount"] = 7;  // a signed integer value
  auto req = read_single_request(value);
  ASSERT_TRUE(req) << req.error().text;
  EXPECT_EQ(req->targetCount, 7u);
  // Cast to 32 unsigned bits without a check, -7 would turn into 4294967289 and look like a valid
  // count.
  value["targetCount"] = -7;
  EXPECT_FALSE(read_single_request(value));
  // 2^40 is a multiple of 2^32, so cutting it to 32 bits would leave 0. The range has to be
  // checked on the wide value.
  value["targetCount"] = std::int64_t{1} << 40;
  EXPECT_FALSE(read_single_request(value));
}

TEST(JobsRequests, WholeNumbersAcceptTheirFullRange) {
  // 3.0 and 1e3 are parsed as floating point but have whole values, so they count as integers.
  // 4294967295 is 2^32 - 1, the largest value the field holds. 0 passes only because the plan
  // "fixed" does not use targetCount; under fitMusic it is refused.
  const std::pair<const char*, std::uint32_t> cases[] = {
      {"0", 0}, {"4294967295", 4294967295u}, {"3.0", 3}, {"1e3", 1000}};
  for (const auto& [text, expected] : cases) {
    Json value = minimal_single();
    value["targetCount"] = Json::parse(text);
    auto req = read_single_request(value);
    ASSERT_TRUE(req) << text << ": " << req.error().text;
    EXPECT_EQ(req->targetCount, expected) << text;
  }
}

TEST(JobsRequests, MultiDefaultsAndAnyModeText) {
  // An unknown mode is accepted by the reader, just like an unknown plan in a single request, so
  // whoever uses the mode has to deal with it.
  auto req = read_multi_request(Json{{"sourceDir", "s"}, {"outputDir", "o"}, {"mode", "slow"}});
  ASSERT_TRUE(req) << req.error().text;
  EXPECT_EQ(req->mode, "slow");
  EXPECT_EQ(req->musicDir, "");
  EXPECT_FALSE(req->useBgm);
  EXPECT_DOUBLE_EQ(req->imageSeconds, 3.0);
  EXPECT_TRUE(req->randomEffect);
  EXPECT_FALSE(req->customSize);
  EXPECT_EQ(req->width, 1920u);
  EXPECT_EQ(req->height, 1080u);
  EXPECT_FALSE(req->useSticker);
  EXPECT_EQ(req->fps, 30u);
  EXPECT_EQ(req->bitrate, "6M");
  EXPECT_DOUBLE_EQ(req->zoom, 1.5);
  EXPECT_EQ(req->transition, "");
  EXPECT_DOUBLE_EQ(req->transitionSec, 0.5);
  EXPECT_FALSE(req->beatSync);
  EXPECT_EQ(req->fit, Fit::Cover);

  // The picture and encoding settings of a multi request lie at the top level, not inside an
  // "encode" object, so the errors below name "fit" and "bitrate" without a prefix.
  const Json base{{"sourceDir", "s"}, {"outputDir", "o"}, {"mode", "audio"}};
  Json with_fit = base;
  with_fit["fit"] = "auto";
  auto fitted = read_multi_request(with_fit);
  ASSERT_TRUE(fitted) << fitted.error().text;
  EXPECT_EQ(fitted->fit, Fit::Auto);
  with_fit["fit"] = "contain";
  const auto unknown_fit = read_multi_request(with_fit);
  ASSERT_FALSE(unknown_fit);
  EXPECT_EQ(unknown_fit.error().text, "请求参数错误：字段 fit 应为\"cover\"、\"blur\"、\"black\" 或 \"auto\"");

  // The key has a default, but that is for leaving it out; null is still refused.
  auto bad = read_multi_request(
      Json{{"sourceDir", "s"}, {"outputDir", "o"}, {"mode", "audio"}, {"randomEffect", nullptr}});
  ASSERT_FALSE(bad);
  EXPECT_TRUE(contains(bad.error().text, "randomEffect")) << bad.error().text;

  const auto refused = read_multi_request(
      Json{{"sourceDir", "s"}, {"outputDir", "o"}, {"mode", "audio"}, {"bitrate", "fast"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().text, "请求参数错误：字段 bitrate 应为比特率，例如 6M、5.5M、800k 或 800000");
  // Spaces around a bitrate are dropped and the cleaned text is stored. Spaces inside it are not
  // forgiven, as the "6 MB" row of the single requests shows.
  const auto trimmed = read_multi_request(
      Json{{"sourceDir", "s"}, {"outputDir", "o"}, {"mode", "audio"}, {"bitrate", " 5.5M "}});
  ASSERT_TRUE(trimmed) << trimmed.error().text;
  EXPECT_EQ(trimmed->bitrate, "5.5M");
}

// Absent, the music fades where it is cut and keeps its level, and the picture does not fade:
// requests written before these members make the same videos as before.
TEST(JobsRequests, FadesAndLoudnessReadWithTheirDefaults) {
  // All three readers are covered, but only loudness is checked for transcode requests.
  const auto single = read_single_request(minimal_single());
  const auto multi = read_multi_request(Json{{"sourceDir", "s"}, {"outputDir", "o"}, {"mode", "audio"}});
  const auto transcode = read_transcode_request(Json{{"sourceDir", "s"}, {"outputDir", "o"}});
  ASSERT_TRUE(single && multi && transcode);
  EXPECT_TRUE(single->encode.audioFade && multi->audioFade);
  EXPECT_FALSE(single->encode.loudness || multi->loudness || transcode->loudness);
  EXPECT_EQ(single->encode.videoFade, 0.0);
  EXPECT_EQ(multi->videoFade, 0.0);

  // Each value is the opposite of its default or differs from it, so the checks fail if a key is
  // ignored.
  const Json set{{"audioFade", false}, {"loudness", true}, {"videoFade", 0.5}};
  Json single_value = minimal_single();
  // The same three keys go inside "encode" for a single request but straight into the top level
  // for a multi request.
  single_value["encode"] = set;
  const auto s = read_single_request(single_value);
  Json multi_value{{"sourceDir", "s"}, {"outputDir", "o"}, {"mode", "audio"}};
  multi_value.update(set);
  const auto m = read_multi_request(multi_value);
  const auto t = read_transcode_request(Json{{"sourceDir", "s"}, {"outputDir", "o"}, {"loudness", true}});
  ASSERT_TRUE(s && m && t);
  EXPECT_TRUE(!s->encode.audioFade && s->encode.loudness && s->encode.videoFade == 0.5);
  EXPECT_TRUE(!m->audioFade && m->loudness && m->videoFade == 0.5);
  EXPECT_TRUE(t->loudness);
}

TEST(JobsRequests, VideoFadeIsSecondsUpToThree) {
  // Both ends of the range are allowed: 0 and 3 pass, -0.5 and 3.01 do not. 1e300 is a valid JSON
  // number and has to fail on the range, while the string, the boolean and null fail on their
  // type.
  const std::pair<const char*, bool> cases[] = {
      {"0", true}, {"1", true}, {"3", true}, {"-0.5", false}, {"3.01", false}, {"1e300", false},
      {"\"1\"", false}, {"true", false}, {"null", false}};
  for (const auto& [text, accepted] : cases) {
    Json single = minimal_single();
    single["encode"] = Json{{"videoFade", Json::parse(text)}};
    Json multi{{"sourceDir", "s"}, {"outputDir", "o"}, {"mode", "audio"}, {"videoFade", Json::parse(text)}};
    const auto s = read_single_request(single);
    const auto m = read_multi_request(multi);
    EXPECT_EQ(s.has_value(), accepted) << text;
    EXPECT_EQ(m.has_value(), accepted) << text;
    // The error texts are read only if both requests were really refused. Otherwise the checks
    // above have already reported the failure, and there would be no error to read.
    if (!accepted && !s && !m) {
      EXPECT_TRUE(contains(s.error().text, "encode.videoFade")) << s.error().text;
      EXPECT_TRUE(contains(m.error().text, "videoFade")) << m.error().text;
    }
  }
  Json multi{{"sourceDir", "s"}, {"outputDir", "o"}, {"mode", "audio"}, {"videoFade", 4}};
  // The messages must fit the range: 4 is refused with the limits 0 and 3 in the text.
  EXPECT_EQ(read_multi_request(multi).error().text, "请求参数错误：字段 videoFade 应在 0 到 3 秒之间");
}

TEST(JobsRequests, TheMaterialCheckFrameNeedsItsModeAndWholeSizes) {
  auto frame = read_fit_frame(Json{{"fit", "black"}, {"width", 1080}, {"height", 1920}});
  ASSERT_TRUE(frame) << frame.error().text;
  EXPECT_EQ(frame->fit, Fit::Black);
  EXPECT_EQ(frame->width, 1080u);
  EXPECT_EQ(frame->height, 1920u);
  // Only fit is required. Sizes left out are read as 0 rather than as the 1920 and 1080 of the job
  // requests.
  auto first_picture = read_fit_frame(Json{{"fit", "auto"}});
  ASSERT_TRUE(first_picture) << first_picture.error().text;
  EXPECT_EQ(first_picture->width, 0u);
  // Errors carry the prefix "frame." because the value is one part of a larger request. If the
  // value itself is no object, "frame" alone is named.
  const std::pair<Json, const char*> refused[] = {
      {Json{{"width", 1080}}, "frame.fit"},
      {Json{{"fit", "wide"}}, "frame.fit"},
      {Json{{"fit", "auto"}, {"height", -1}}, "frame.height"},
      {Json(nullptr), "frame"},
  };
  for (const auto& [value, key] : refused) {
    const auto read = read_fit_frame(value);
    ASSERT_FALSE(read) << value.dump();
    EXPECT_TRUE(contains(read.error().text, key)) << read.error().text;
  }
}

TEST(JobsRequests, ARequestThatIsNotAnObjectFails) {
  // Valid JSON of the wrong kind has to come back as an ordinary failure from each of the three
  // readers, not as an exception thrown while looking up a key.
  for (const Json& value : {Json(nullptr), Json::array(), Json("x"), Json(3)}) {
    EXPECT_FALSE(read_single_request(value));
    EXPECT_FALSE(read_multi_request(value));
    EXPECT_FALSE(read_transcode_request(value));
  }
}

}  // namespace
}  // namespace lm
