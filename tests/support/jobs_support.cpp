/*
 * Gives a job test its own folders, a request small enough to encode quickly and a run on the
 * calling thread. JobFolders comes first, because tiny_single takes its paths from it, and
 * run_single then executes the request. The remaining helpers inspect the files left behind.
 */
#include "support/jobs_support.h"

#include <algorithm>
#include <filesystem>

#include "core/text.h"
#include "jobs/bodies.h"

namespace lm::testing {
namespace fs = std::filesystem;

// Uses root_, which must therefore be constructed before appdata_. The output folder is not made
// here but in tiny_single.
JobFolders::JobFolders() : appdata_("APPDATA", root_.file("appdata")) {
  for (const auto& dir : {pictures(), audio(), stickers(), data()}) fs::create_directories(dir);
}

SingleRequest tiny_single(const JobFolders& folders, const std::string& plan) {
  SingleRequest req;
  req.imageDir = folders.pictures();
  req.audioDir = folders.audio();
  req.stickerDir = folders.stickers();
  req.outputDir = folders.output();
  req.plan = plan;
  req.encode.width = 160;
  req.encode.height = 120;
  req.encode.fps = 5;
  // Equal bounds fix the length: 0.4 s at 5 fps is two frames per picture.
  req.encode.durMin = 0.4;
  req.encode.durMax = 0.4;
  req.encode.zoom = 1.2;
  req.encode.effectMode = "selected";
  req.encode.effect = "zoom-in";
  req.encode.bitrate = "200k";
  fs::create_directories(folders.output());
  return req;
}

// Matches a whole line, not a part of one.
bool JobRun::logged(const std::string& line) const {
  return std::find(logs.begin(), logs.end(), line) != logs.end();
}

JobRun run_single(const SingleRequest& req) {
  JobContext ctx;
  ctx.job = "single";
  set_job_log_hook(ctx);  // as the job thread does: LUMERRA_DEBUG lines land in the logs
  ToolPaths tools;  // the bare names: Debian's tools on PATH
  auto result = run_single_job(req, ctx, tools, EncoderChoice{});
  return {std::move(result), ctx.logs->snapshot(), ctx.rows->snapshot()};
}

std::vector<std::string> file_names(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  // A missing folder sets ec and yields an empty list instead of throwing.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->is_regular_file()) names.push_back(it->path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

double media_seconds(const std::string& file) {
  const std::string out = trim(sh_output(
      "ffprobe -v error -show_entries format=duration -of default=nw=1:nk=1 " + shq(file)));
  // Output that is not a number gives -1, which no real duration equals.
  return parse_double(out).value_or(-1);
}

std::string codecs(const std::string& file) {
  const std::string out = sh_output(
      "ffprobe -v error -show_entries stream=codec_name -of default=nw=1:nk=1 " + shq(file));
  std::vector<std::string> names;
  // One line per stream: "h264" and "aac" become "h264,aac", in stream order.
  for (const auto& line : split(out, '\n')) {
    if (!trim(line).empty()) names.push_back(trim(line));
  }
  return join(names, ",");
}

std::vector<std::string> files_ending(const std::string& folder, const std::string& suffix) {
  std::vector<std::string> found;
  std::error_code ec;
  // Searches sub-folders too and keeps the order of the walk, which is unspecified; matching
  // folders are included.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (ends_with(name, suffix)) found.push_back(it->path().string());
  }
  return found;
}

}  // namespace lm::testing
