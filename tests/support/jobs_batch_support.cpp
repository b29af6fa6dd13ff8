/*
 * Builds small requests, runs the job bodies on the calling thread with log and row snapshots
 * taken once the body returns, and probes media files with ffprobe.
 */
#include "support/jobs_batch_support.h"

#include <filesystem>

#include "core/text.h"
#include "jobs/bodies.h"

namespace lm::testing {

MultiRequest tiny_multi(const std::string& source, const std::string& output) {
  MultiRequest req;
  req.sourceDir = source;
  req.outputDir = output;
  req.mode = "duration";
  req.imageSeconds = 0.6;
  req.randomEffect = false;
  req.customSize = true;
  req.width = 160;
  req.height = 120;
  req.fps = 5;
  req.bitrate = "200k";
  std::filesystem::create_directories(output);
  return req;
}

JobRun run_multi(const MultiRequest& req) {
  JobContext ctx;
  ctx.job = "multi";
  auto result = run_multi_job(req, ctx, ToolPaths{}, EncoderChoice{});
  return {std::move(result), ctx.logs->snapshot(), ctx.rows->snapshot()};
}

JobRun run_transcode(const TranscodeRequest& req, const JobContext& ctx) {
  auto result = run_transcode_job(req, ctx, ToolPaths{});
  return {std::move(result), ctx.logs->snapshot(), ctx.rows->snapshot()};
}

bool no_entries(const std::string& folder) {
  std::error_code ec;
  // An unreadable folder makes is_empty report an error and answer false, so it does not pass for
  // empty.
  return !std::filesystem::exists(folder, ec) || std::filesystem::is_empty(folder, ec);
}

std::string frame_size(const std::string& file) {
  // This format prints only the values, joined by x, such as 160x120; trim removes the line end.
  return trim(
      sh_output("ffprobe -v error -select_streams v:0 -show_entries stream=width,height "
                "-of csv=s=x:p=0 " +
                shq(file)));
}

std::string audio_entry(const std::string& file, const std::string& entry) {
  // Prints the bare value without section wrapper or key.
  return trim(sh_output("ffprobe -v error -select_streams a:0 -show_entries stream=" + entry +
                        " -of default=nw=1:nk=1 " + shq(file)));
}

}  // namespace lm::testing
