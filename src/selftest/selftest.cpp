/*
 * Runs the program's jobs on given folders with fixed settings and writes what happened as one
 * JSON file. run_self_test reads the options, finds the tools and the encoder, then takes the list
 * from scenarios and passes each entry to run_scenario, which runs it in its own sub-folder and
 * turns outcome, logs and output files into one step. Nothing is written before the end, so a
 * cancelled run writes no results. Without an image folder and an output folder, only the hardware
 * step is recorded.
 */
#include "selftest/selftest.h"

#include <chrono>
#include <cmath>
#include <filesystem>
#include <functional>
#include <optional>

#include "core/files.h"
#include "core/json.h"
#include "core/paths.h"
#include "core/text.h"
#include "hw/detect.h"
#include "jobs/bodies.h"
#include "media/tools.h"
#include "platform/native_path.h"
#include "platform/platform.h"

namespace lm {
namespace {

namespace fs = std::filesystem;

// An absent option stays empty and removes the scenarios that depend on it; img and out are needed
// for any scenario at all.
struct Options {
  std::string results = "selftest.json";
  std::optional<std::string> img, audio, out, multi, transcode;
};

// The value after the first occurrence of the option; the last argument, or an empty value,
// counts as absent.
std::optional<std::string> option(const std::vector<std::string>& args, const std::string& name) {
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i] != name) continue;
    // The next argument is taken as it stands, without a look at whether it is itself an option
    // name.
    if (i + 1 < args.size() && !args[i + 1].empty()) return args[i + 1];
    return std::nullopt;
  }
  return std::nullopt;
}

Options read_options(const std::vector<std::string>& args) {
  Options o;
  // A bare --selftest keeps the default name, which is relative to the working directory.
  if (auto path = option(args, "--selftest")) o.results = *path;
  o.img = option(args, "--img");
  o.audio = option(args, "--audio");
  o.out = option(args, "--out");
  o.multi = option(args, "--multi");
  o.transcode = option(args, "--transcode");
  return o;
}

// Goes through text to carry a value from one JSON type to the other.
Json to_file_json(const OJson& value) { return Json::parse(dump_compact(value)); }

Json hardware_step(const ToolPaths& tools, const HardwareReport& report) {
  Json gpus = Json::array();
  for (const GpuInfo& gpu : report.gpus) gpus.push_back(to_file_json(to_json(gpu)));
  // The logs of finding the tools come before those of detecting the encoder, the order in which
  // run_self_test does the two.
  std::vector<std::string> logs = tools.logs;
  logs.insert(logs.end(), report.logs.begin(), report.logs.end());
  Json step = Json::object();
  step["name"] = "hardware";
  // This step reports ok whatever was detected; the encoder and the logs tell the rest.
  step["ok"] = true;
  step["ffmpeg"] = report.ffmpeg;
  step["ffprobe"] = report.ffprobe;
  step["gpus"] = std::move(gpus);
  step["encoder"] = to_file_json(to_json(report.encoder));
  step["logs"] = std::move(logs);
  return step;
}

// The plain files directly in the folder, by name in byte order; empty when unreadable.
Json folder_files(const std::string& folder) {
  std::vector<std::pair<std::string, std::uintmax_t>> files;
  std::error_code ec;
  for (fs::directory_iterator it(platform::native_path(folder), ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code size_ec;
    if (!it->is_regular_file(size_ec)) continue;
    // A file whose size cannot be read is still listed, with size 0.
    const std::uintmax_t size = it->file_size(size_ec);
    files.emplace_back(lossy_utf8(platform::utf8_path(it->path().filename())), size_ec ? 0 : size);
  }
  // Directory order is unspecified, so sorting is what makes the lists of two runs comparable.
  std::sort(files.begin(), files.end());
  Json list = Json::array();
  for (const auto& [name, size] : files) list.push_back(Json{{"name", name}, {"size", size}});
  return list;
}

// One job run, ready to start: body gets its output folder and context only when run_scenario
// calls it.
struct Scenario {
  std::string name;
  std::string folder;  // sub-folder of the output root
  std::function<Result<JobStats>(const std::string& output, const JobContext&)> body;
};

// Reads o.img unchecked, so the caller must know it is set. The result is a base that scenarios
// copies and alters for each case.
SingleRequest single_base(const Options& o, const std::string& plan) {
  SingleRequest req;
  req.imageDir = *o.img;
  req.plan = plan;
  req.targetCount = 1;
  req.limitSeconds = 5;
  EncodeOpts& e = req.encode;
  e.width = 1280;
  e.height = 720;
  e.bitrate = "4M";
  e.fps = 25;
  e.durMin = 1.2;
  e.durMax = 1.6;
  e.zoom = 1.5;
  e.effect = "zoom-in";
  e.transitionSec = 0.5;
  return req;
}

// Needs o.multi to be set, in the same way.
MultiRequest multi_base(const Options& o, const std::string& mode) {
  MultiRequest req;
  req.sourceDir = *o.multi;
  req.mode = mode;
  req.randomEffect = true;
  req.customSize = true;
  req.width = 1280;
  req.height = 720;
  req.fps = 25;
  req.bitrate = "4M";
  req.imageSeconds = 1.2;
  req.zoom = 1.5;
  req.transitionSec = 0.5;
  return req;
}

// The scenarios whose conditions hold, in their fixed order. Requires --img and --out.
std::vector<Scenario> scenarios(const Options& o, const ToolPaths& tools,
                                const EncoderChoice& enc) {
  std::vector<Scenario> list;
  // The closure holds its own copies of the request, tools and encoder, because it runs after this
  // function has returned. It is mutable since outputDir is filled in only at the call.
  auto single = [&](const std::string& name, const std::string& folder, SingleRequest req) {
    list.push_back(
        {name, folder, [req, tools, enc](const std::string& out, const JobContext& ctx) mutable {
           req.outputDir = out;
           return run_single_job(req, ctx, tools, enc);
         }});
  };
  auto multi = [&](const std::string& name, const std::string& folder, MultiRequest req) {
    list.push_back(
        {name, folder, [req, tools, enc](const std::string& out, const JobContext& ctx) mutable {
           req.outputDir = out;
           return run_multi_job(req, ctx, tools, enc);
         }});
  };

  SingleRequest fixed_all = single_base(o, "fixed");
  fixed_all.encode.effectMode = "all";
  single("single-fixed-all-effects", "fixed", fixed_all);
  if (o.audio) {
    SingleRequest fit = single_base(o, "fitMusic");
    fit.audioDir = *o.audio;
    fit.encode.effectMode = "random";
    single("single-fit-music", "fitmusic", fit);

    SingleRequest match = single_base(o, "matchAudio");
    match.audioDir = *o.audio;
    match.encode.effectMode = "all";
    match.limitLength = true;
    match.limitSeconds = 4;
    single("single-match-audio", "matchaudio", match);

    // Starts from the fit-music request, so it keeps that plan, audio folder and random effects
    // and adds a transition and beat sync.
    SingleRequest beat = fit;
    beat.encode.transition = "fade";
    beat.encode.transitionSec = 0.4;
    beat.encode.beatSync = true;
    single("single-fit-music-transition-beat", "transition", beat);
  }
  if (o.multi) {
    multi("multi-audio", "multi-audio", multi_base(o, "audio"));
    multi("multi-duration", "multi-duration", multi_base(o, "duration"));
    MultiRequest wipe = multi_base(o, "duration");
    wipe.transition = "wipeleft";
    wipe.transitionSec = 0.4;
    multi("multi-duration-transition", "multi-transition", wipe);
  }
  // Transcoding gets the tools but no encoder choice, unlike the other jobs.
  if (o.transcode) {
    list.push_back({"transcode", "transcode",
                    [source = *o.transcode, tools](const std::string& out, const JobContext& ctx) {
                      return run_transcode_job({.sourceDir = source, .outputDir = out}, ctx, tools);
                    }});
  }
  return list;
}

Json run_scenario(const Scenario& scenario, const std::string& out_root, const CancelFlag& cancel) {
  const std::string folder = join_path(out_root, scenario.folder);
  std::error_code ec;
  fs::create_directories(platform::native_path(folder), ec);
  JobContext ctx;  // no window: the lines are collected
  ctx.job = scenario.name;
  // A null flag leaves the context's own one in place.
  if (cancel) ctx.cancel = cancel;

  // The steady clock keeps a change of the system time out of the measured duration.
  const auto start = std::chrono::steady_clock::now();
  const Result<JobStats> result = scenario.body(folder, ctx);
  const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;

  Json step = Json::object();
  step["name"] = scenario.name;
  // ok means that the job returned statistics; single items may still have failed, which the
  // failed count shows.
  step["ok"] = result.has_value();
  if (result) {
    step["produced"] = result->produced;
    step["failed"] = result->failed;
    step["skipped"] = result->skipped;
  } else {
    step["error"] = result.error().text;
  }
  const double seconds = elapsed.count();
  // Rounded to hundredths: 12.3456 s becomes 1234.56, then 1235, then 12.35.
  step["seconds"] = std::isfinite(seconds)
                        ? Json(static_cast<double>(round_half_away(seconds * 100)) / 100)
                        : Json(nullptr);
  step["logs"] = ctx.logs->snapshot();
  step["rows"] = ctx.rows->snapshot();
  // The folder is not emptied beforehand, so files left by an earlier run are listed too.
  step["files"] = folder_files(folder);
  return step;
}

}  // namespace

void run_self_test(const std::vector<std::string>& args, const CancelFlag& cancel) {
  // A null flag counts as never stopped.
  const auto stopped = [&] { return cancel && cancel->load(); };
  const Options options = read_options(args);
  const ToolPaths tools = locate_tools();
  const HardwareReport report = detect_encoder(tools);

  Json file = Json::object();
  // Catches a cancel that came during detection, before the short form of the file can be written.
  if (stopped()) return;
  file["steps"] = Json::array({hardware_step(tools, report)});
  if (!options.img || !options.out) {
    (void)replace_file(options.results, dump_file(file));
    return;
  }

  std::error_code ec;
  fs::create_directories(platform::native_path(*options.out), ec);
  for (const Scenario& scenario : scenarios(options, tools, report.encoder)) {
    file["steps"].push_back(run_scenario(scenario, *options.out, cancel));
    // The step of the interrupted scenario was just appended, but returning here drops the whole
    // document with it.
    if (stopped()) return;
  }
  file["ffmpeg"] = tools.ffmpeg;
  file["encoder"] = to_file_json(to_json(report.encoder));
  const std::string text = dump_file(file);
  (void)replace_file(options.results, text);
  // For a relative results path the text is also saved beside the program, under a fixed name
  // whatever name was asked for, provided that place may be written to.
  if (!platform::is_absolute_path(options.results)) {
    const std::string beside = exe_dir();
    if (platform::may_write_beside_program(beside)) {
      (void)replace_file(join_path(beside, "selftest.json"), text);
    }
  }
}

}  // namespace lm
