/*
 * Turns the JSON of a start command into a typed request record, or into an error text for the
 * user. A reader first checks that the value is an object, then lets a Reader copy members over
 * the record's defaults, so an absent optional key keeps its default. Reading checks types and
 * fixed ranges; single and multi requests are then judged as a whole, because some ranges count
 * only under a certain plan or switch. The first failure ends the work and no partly read record
 * is returned. Keys that nothing asks for are ignored.
 */
#include "jobs/requests.h"

#include <cmath>
#include <limits>

#include "core/paths.h"
#include "core/text.h"
#include "media/frame_side.h"
#include "render/bitrate.h"

namespace lm {
namespace {

// Reads the members of one JSON object into a record. Every failure names the key (with the
// enclosing record's key as prefix for nested records), so the user can find the bad field.
class Reader {
 public:
  // Keeps a reference to the object, not a copy, so the JSON must outlive the Reader and the
  // pointers that find hands out.
  Reader(const Json& object, std::string prefix) : object_(object), prefix_(std::move(prefix)) {}

  // An absent key leaves out as it was, so whatever the caller preset is the default.
  Status text(const char* key, std::string& out, bool required = false) {
    const Json* v = find(key);
    if (!v) return missing(key, required);
    if (!v->is_string()) return wrong(key, "文本");
    out = v->get<std::string>();
    return {};
  }

  // A text that parse_bitrate reads; kept as written (trimmed) for the job's own log lines.
  Status bitrate(const char* key, std::string& out) {
    // Starts from the current value, so an absent key sends the default through the same parse and
    // trim as a sent text.
    std::string text = out;
    if (auto ok = this->text(key, text); !ok) return ok;
    if (!parse_bitrate(text)) return wrong(key, "比特率，例如 6M、5.5M、800k 或 800000");
    out = trim(text);
    return {};
  }

  Status fit(const char* key, Fit& out, bool required = false) {
    std::string name = fit_name(out);
    if (auto ok = text(key, name, required); !ok) return ok;
    const auto mode = fit_from_name(name);
    if (!mode) return wrong(key, "\"cover\"、\"blur\"、\"black\" 或 \"auto\"");
    out = *mode;
    return {};
  }

  // A folder is normalised and made absolute here, once: a relative name would otherwise
  // change meaning with the working folder, and reach ffmpeg looking like a protocol
  // ("concat:x") or an option ("-y").
  Status folder(const char* key, std::string& out, bool required = false) {
    if (auto read = text(key, out, required); !read) return read;
    out = normalize_path(out);
    // The check has to see the path before absolute_path does: with the working folder in front,
    // the way the text began would be hidden.
    if (auto local = check_local_path(out); !local) return fail(ErrorKind::BadInput, local.error().text);
    out = absolute_path(out);
    return {};
  }

  // Numbers and texts such as 1 or "true" are refused, not converted.
  Status flag(const char* key, bool& out) {
    const Json* v = find(key);
    if (!v) return {};
    if (!v->is_boolean()) return wrong(key, "true 或 false");
    out = v->get<bool>();
    return {};
  }

  Status whole(const char* key, std::uint32_t& out) {
    const Json* v = find(key);
    if (!v) return {};
    constexpr double kMax = std::numeric_limits<std::uint32_t>::max();
    if (v->is_number_integer()) {  // parsed text gives unsigned, built values may be signed
      // Negative values are caught before the unsigned read, which would wrap them. 4294967295
      // passes; 4294967296 is refused, where the cast below alone would turn it into 0.
      const bool negative = !v->is_number_unsigned() && v->get<std::int64_t>() < 0;
      if (negative || v->get<std::uint64_t>() > std::numeric_limits<std::uint32_t>::max()) {
        return wrong(key, kWhole);
      }
      out = static_cast<std::uint32_t>(v->get<std::uint64_t>());
      return {};
    }
    if (v->is_number_float()) {
      // 3.0 is the same whole number as 3; 2.5, -1.0 and 1e10 are not.
      const double d = v->get<double>();
      // All these tests must pass before the cast, since converting a double outside the target's
      // range is undefined in C++. A double holds kMax exactly, so the bound itself is not
      // rounded.
      if (!std::isfinite(d) || d < 0 || d > kMax || std::floor(d) != d) return wrong(key, kWhole);
      out = static_cast<std::uint32_t>(d);
      return {};
    }
    return wrong(key, kWhole);
  }

  // Whole numbers are taken too, so 3 reads as 3.0. No range is applied here; that is left to the
  // callers and the judge functions.
  Status real(const char* key, double& out) {
    const Json* v = find(key);
    if (!v) return {};
    if (!v->is_number()) return wrong(key, "数字");
    out = v->get<double>();
    return {};
  }

  // Seconds within 0..max.
  Status seconds(const char* key, double& out, double max) {
    double value = out;
    if (auto ok = real(key, value); !ok) return ok;
    // Written as a negated range so that NaN, for which both comparisons are false, is refused as
    // well. With a max of 3, both 0 and 3 pass and 3.5 does not.
    if (!(value >= 0 && value <= max)) {
      return fail(ErrorKind::BadInput,
                  "请求参数错误：字段 " + name(key) + " 应在 0 到 " + shortest(max) + " 秒之间");
    }
    out = value;
    return {};
  }

  // Null means the key is absent. A member that holds JSON null still gives a pointer, so it fails
  // the readers' type checks instead of counting as left out.
  const Json* find(const char* key) const {
    const auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }

  std::string name(const char* key) const { return prefix_ + key; }

 private:
  static constexpr const char* kWhole = "0 到 4294967295 之间的整数";

  Status missing(const char* key, bool required) const {
    if (!required) return {};
    return fail(ErrorKind::BadInput, "请求参数错误：缺少字段 " + name(key));
  }
  Status wrong(const char* key, const char* expected) const {
    return fail(ErrorKind::BadInput, "请求参数错误：字段 " + name(key) + " 应为" + expected);
  }

  const Json& object_;
  std::string prefix_;
};

// Must come before a Reader is built on the value, as the Reader looks up members without testing
// the type itself.
Status require_object(const Json& value, const std::string& what) {
  if (!value.is_object()) return fail(ErrorKind::BadInput, "请求参数错误：" + what + " 应为对象");
  return {};
}

// Runs the reads in order and stops at the first failure.
template <class... Steps>
Status all(Steps&&... steps) {
  // The comma fold visits the steps from left to right, but the conditional calls one only while
  // result is a success. This is why callers pass lambdas: plain calls would all be evaluated as
  // arguments first.
  Status result;
  ((result = result ? steps() : result), ...);
  return result;
}

// The numbers a job can use. Below 16 pixels no encoder makes a video worth having; above
// 16,384 none makes one at all.
constexpr std::uint32_t kMinSide = 16;
constexpr std::uint32_t kMaxRate = 120;
constexpr double kMaxZoom = 10.0;

Status refuse(const std::string& key, const std::string& expected) {
  return fail(ErrorKind::BadInput, "请求参数错误：字段 " + key + " 应为" + expected);
}

Status side(const std::string& key, std::uint32_t value) {
  if (value >= kMinSide && value <= kMaxFrameSide) return {};
  return refuse(key, std::to_string(kMinSide) + " 到 " + std::to_string(kMaxFrameSide) + " 之间的整数");
}

Status rate(const std::string& key, std::uint32_t value) {
  if (value >= 1 && value <= kMaxRate) return {};
  return refuse(key, "1 到 " + std::to_string(kMaxRate) + " 之间的整数");
}

// Zero is refused here, unlike in the Reader's own seconds, where a fade may have no length.
Status seconds(const std::string& key, double value) {
  if (std::isfinite(value) && value > 0) return {};
  return refuse(key, "大于 0 的秒数");
}

Status zoom(const std::string& key, double value) {
  if (std::isfinite(value) && value >= 1.0 && value <= kMaxZoom) return {};
  return refuse(key, "1 到 10 之间的数字");
}

// Only what the plan uses is judged: the page sends every field, and shows the ones a plan
// ignores disabled, where their values cannot be corrected.
Status judge_single(const SingleRequest& q) {
  const EncodeOpts& e = q.encode;
  const bool moving = q.plan != "matchAudio";  // one still picture held for a whole track
  // A plan name outside the known three counts as both moving and looping, so its durations, zoom
  // and target count are judged; refusing the name itself is left to known_plan.
  const bool looping = q.plan != "fixed";
  return all([&] { return side("encode.width", e.width); },
             [&] { return side("encode.height", e.height); },
             [&] { return rate("encode.fps", e.fps); },
             [&] { return moving ? seconds("encode.durMin", e.durMin) : Status{}; },
             [&] { return moving ? seconds("encode.durMax", e.durMax) : Status{}; },
             [&]() -> Status {
               // Equal bounds are fine, as in the defaults 3.0 and 3.0. Both values are finite and
               // above 0 here, because the two steps before would have ended the chain otherwise.
               if (!moving || e.durMin <= e.durMax) return {};
               return fail(ErrorKind::BadInput, "请求参数错误：字段 encode.durMin 不能大于 encode.durMax");
             },
             [&] { return moving ? zoom("encode.zoom", e.zoom) : Status{}; },
             [&] {
               // A transition made of blanks counts as none, so its length is left unjudged.
               const bool joined = q.plan == "fitMusic" && !trim(e.transition).empty();
               return joined ? seconds("encode.transitionSec", e.transitionSec) : Status{};
             },
             [&] { return looping && q.targetCount < 1 ? refuse("targetCount", "不小于 1 的整数") : Status{}; },
             [&] {
               const bool capped = q.limitLength && q.plan == "matchAudio";
               return capped ? seconds("limitSeconds", q.limitSeconds) : Status{};
             });
}

Status judge_multi(const MultiRequest& q) {
  return all([&] { return q.customSize ? side("width", q.width) : Status{}; },
             [&] { return q.customSize ? side("height", q.height) : Status{}; },
             [&] { return rate("fps", q.fps); },
             [&] { return seconds("imageSeconds", q.imageSeconds); },
             [&] { return q.randomEffect ? zoom("zoom", q.zoom) : Status{}; },
             [&] { return trim(q.transition).empty() ? Status{} : seconds("transitionSec", q.transitionSec); });
}

// A text that must be one of `values`; answers its position.
Status one_of(Reader& r, const char* key, std::size_t& out, std::vector<std::string> values) {
  // On entry out must be a valid position in values: its word is the default when the key is
  // absent. The match is exact, so "Top" is not "top".
  std::string text = values[out];
  if (auto ok = r.text(key, text); !ok) return ok;
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (text == values[i]) {
      out = i;
      return {};
    }
  }
  return fail(ErrorKind::BadInput, "请求参数错误：字段 " + r.name(key) + " 应为 " + join(values, "、") + " 之一");
}

Status colour(Reader& r, const char* key, std::uint32_t& out) {
  std::string text;
  // Absence is settled first, because the empty starting text would fail the form check and so
  // make the key compulsory.
  if (!r.find(key)) return {};
  if (auto ok = r.text(key, text); !ok) return ok;
  const bool hex = text.size() == 7 && text[0] == '#' &&
                   text.find_first_not_of("0123456789abcdefABCDEF", 1) == std::string::npos;
  if (!hex) return fail(ErrorKind::BadInput, "请求参数错误：字段 " + r.name(key) + " 应为 #RRGGBB 形式的颜色");
  // The conversion cannot throw, as exactly six hex digits follow the '#'. "#FF8000" gives
  // 0xFF8000, with red in the highest of the three bytes.
  out = static_cast<std::uint32_t>(std::stoul(text.substr(1), nullptr, 16));
  return {};
}

Status within(Reader& r, const char* key, double& out, double low, double high, const char* expected) {
  if (auto ok = r.real(key, out); !ok) return ok;
  // By now out is already overwritten, so on an error the caller has to drop the record, as
  // read_title does. The negated range also refuses NaN.
  if (!(out >= low && out <= high)) {
    return fail(ErrorKind::BadInput, "请求参数错误：字段 " + r.name(key) + " 应为" + expected);
  }
  return {};
}

Result<TitleOptions> read_title(const Json& value) {
  if (auto ok = require_object(value, "title"); !ok) return fail(ok.error());
  TitleOptions t;
  Reader r(value, "title.");
  // Positions in the word lists below, preset to none, inOrder, bottom and outline. These presets,
  // not the values TitleOptions starts with, decide what an absent key means.
  std::size_t source = 0, order = 0, band = 2, look = 0;
  auto ok = all([&] { return one_of(r, "source", source, {"none", "file", "folder", "stem"}); },
                [&] { return r.folder("file", t.file); },
                [&] { return one_of(r, "order", order, {"inOrder", "random"}); },
                [&] { return one_of(r, "position", band, {"top", "middle", "bottom"}); },
                [&] { return within(r, "size", t.style.size, 0.01, 0.2, " 0.01 到 0.2 之间的数字"); },
                [&] { return colour(r, "color", t.style.color); },
                [&] { return one_of(r, "style", look, {"outline", "box"}); },
                [&] { return within(r, "seconds", t.style.seconds, 0, 86400, "不小于 0 的秒数"); },
                [&] { return r.folder("font", t.font); });
  if (!ok) return fail(ok.error());
  // The casts take a list position as the enumerator's value, so the words above must stay in the
  // order of the enums: "folder", at position 2, becomes the TitleSource with value 2. Reordering
  // one side alone would silently change the meaning.
  t.source = static_cast<TitleSource>(source);
  t.random = order == 1;
  t.style.band = static_cast<TitleBand>(band);
  t.style.look = static_cast<TitleLook>(look);
  return t;
}

// The member "title" of a video job's request, when it is there.
Status title_member(Reader& r, TitleOptions& out) {
  const Json* title = r.find("title");
  // Without the member the defaults stay. A title of JSON null is present, though, and read_title
  // refuses it as a non-object.
  if (!title) return {};
  auto read = read_title(*title);
  if (!read) return fail(read.error());
  out = std::move(*read);
  return {};
}

Result<EncodeOpts> read_encode(const Json& value) {
  if (auto ok = require_object(value, "encode"); !ok) return fail(ok.error());
  EncodeOpts e;
  Reader r(value, "encode.");
  // Durations, zoom and transition length get no range here, since whether they matter depends on
  // the plan, which this record does not hold; judge_single decides. The limit on videoFade holds
  // under every plan, so it is applied at once.
  auto ok = all([&] { return r.whole("width", e.width); },
                [&] { return r.whole("height", e.height); },
                [&] { return r.flag("useImageSize", e.useImageSize); },
                [&] { return r.bitrate("bitrate", e.bitrate); },
                [&] { return r.whole("fps", e.fps); },
                [&] { return r.real("durMin", e.durMin); },
                [&] { return r.real("durMax", e.durMax); },
                [&] { return r.real("zoom", e.zoom); },
                [&] { return r.text("effectMode", e.effectMode); },
                [&] { return r.text("effect", e.effect); },
                [&] { return r.text("transition", e.transition); },
                [&] { return r.real("transitionSec", e.transitionSec); },
                [&] { return r.flag("beatSync", e.beatSync); },
                [&] { return r.flag("audioFade", e.audioFade); },
                [&] { return r.flag("loudness", e.loudness); },
                [&] { return r.seconds("videoFade", e.videoFade, kMaxVideoFade); },
                [&] { return r.fit("fit", e.fit); });
  if (!ok) return fail(ok.error());
  return e;
}

}  // namespace

Result<SingleRequest> read_single_request(const Json& value) {
  if (auto ok = require_object(value, "req"); !ok) return fail(ok.error());
  SingleRequest q;
  Reader r(value, "");
  // Required means only that the key is there as text. The plan's name is not compared with the
  // known ones at this point.
  auto ok = all([&] { return r.folder("imageDir", q.imageDir, true); },
                [&] { return r.folder("audioDir", q.audioDir); },
                [&] { return r.folder("stickerDir", q.stickerDir); },
                [&] { return r.folder("outputDir", q.outputDir, true); },
                [&] { return r.flag("useSticker", q.useSticker); },
                [&] { return r.flag("deleteUsed", q.deleteUsed); },
                [&] { return r.flag("dedup", q.dedup); },
                [&] { return r.text("plan", q.plan, true); },
                [&] { return r.whole("targetCount", q.targetCount); },
                [&] { return r.flag("limitLength", q.limitLength); },
                [&] { return r.real("limitSeconds", q.limitSeconds); },
                [&] { return title_member(r, q.title); });
  if (!ok) return fail(ok.error());
  // Without this member the EncodeOpts defaults stay, and they are judged below just like sent
  // values.
  if (const Json* encode = r.find("encode")) {
    auto e = read_encode(*encode);
    if (!e) return fail(e.error());
    q.encode = std::move(*e);
  }
  // Has to run last: it weighs the plan against members of both the request and its encode object,
  // so both must be complete.
  if (auto judged = judge_single(q); !judged) return fail(judged.error());
  return q;
}

Result<MultiRequest> read_multi_request(const Json& value) {
  if (auto ok = require_object(value, "req"); !ok) return fail(ok.error());
  MultiRequest q;
  Reader r(value, "");
  // Sizes, fps and durations get a type check only; judge_multi applies their ranges once
  // customSize, randomEffect and transition are known.
  auto ok = all([&] { return r.folder("sourceDir", q.sourceDir, true); },
                [&] { return r.folder("outputDir", q.outputDir, true); },
                [&] { return r.folder("musicDir", q.musicDir); },
                [&] { return r.flag("useBgm", q.useBgm); },
                [&] { return r.text("mode", q.mode, true); },
                [&] { return r.real("imageSeconds", q.imageSeconds); },
                [&] { return r.flag("randomEffect", q.randomEffect); },
                [&] { return r.flag("customSize", q.customSize); },
                [&] { return r.whole("width", q.width); },
                [&] { return r.whole("height", q.height); },
                [&] { return r.flag("useSticker", q.useSticker); },
                [&] { return r.folder("stickerDir", q.stickerDir); },
                [&] { return r.whole("fps", q.fps); },
                [&] { return r.bitrate("bitrate", q.bitrate); },
                [&] { return r.real("zoom", q.zoom); },
                [&] { return r.text("transition", q.transition); },
                [&] { return r.real("transitionSec", q.transitionSec); },
                [&] { return r.flag("beatSync", q.beatSync); },
                [&] { return title_member(r, q.title); },
                [&] { return r.flag("audioFade", q.audioFade); },
                [&] { return r.flag("loudness", q.loudness); },
                [&] { return r.seconds("videoFade", q.videoFade, kMaxVideoFade); },
                [&] { return r.fit("fit", q.fit); });
  if (!ok) return fail(ok.error());
  if (auto judged = judge_multi(q); !judged) return fail(judged.error());
  return q;
}

Status known_plan(const std::string& plan) {
  if (plan == "fixed" || plan == "fitMusic" || plan == "matchAudio") return {};
  return fail(ErrorKind::BadInput, "未知制作方案: " + plan);
}

Result<TranscodeRequest> read_transcode_request(const Json& value) {
  if (auto ok = require_object(value, "req"); !ok) return fail(ok.error());
  TranscodeRequest q;
  Reader r(value, "");
  auto ok = all([&] { return r.folder("sourceDir", q.sourceDir, true); },
                [&] { return r.folder("outputDir", q.outputDir, true); },
                [&] { return r.flag("loudness", q.loudness); });
  if (!ok) return fail(ok.error());
  return q;
}

Result<FitFrame> read_fit_frame(const Json& value) {
  if (auto ok = require_object(value, "frame"); !ok) return fail(ok.error());
  FitFrame f;
  Reader r(value, "frame.");
  // No lower bound is applied to the size, since 0 x 0, which is also the result of leaving both
  // out, has a meaning of its own in FitFrame.
  auto ok = all([&] { return r.fit("fit", f.fit, true); },
                [&] { return r.whole("width", f.width); },
                [&] { return r.whole("height", f.height); });
  if (!ok) return fail(ok.error());
  return f;
}

}  // namespace lm
