/*
 * Starts the audio transcode job: it checks the request and both folders, then leaves the slot and
 * the thread to launch_job. Each refusal comes before that call, so a bad request does not reach
 * the job slot.
 */
#include "core/text.h"
#include "jobs/bodies.h"
#include "jobs/material.h"
#include "jobs/start.h"
#include "jobs/start_common.h"

namespace lm {

Result<OJson> start_transcode(AppState& state, const Backend& backend, HardwareCache& hardware,
                              std::shared_ptr<EventSink> events, const Json& value) {
  auto req = read_transcode_request(value);
  if (!req) return fail(req.error());
  if (trim(req->sourceDir).empty()) return fail(ErrorKind::BadInput, "请先选择音频素材目录");
  if (trim(req->outputDir).empty()) return fail(ErrorKind::BadInput, "请先选择音频成品目录");
  if (auto files = transcode_folder(req->sourceDir); !files) return fail(files.error());
  auto output = check_output_dir(req->outputDir);
  if (!output) return fail(output.error());
  // The body gets its own copy of the request, so the checked folder has to be stored before the
  // copy is made.
  req->outputDir = *output;
  // The transcode job encodes no video, but the choice is taken all the same.
  return launch_job(state, backend, hardware, std::move(events), "transcode",
                    [request = *req](const ToolPaths& tools, const EncoderChoice&) {
                      return JobBody([=](const JobContext& ctx) {
                        return run_transcode_job(request, ctx, tools);
                      });
                    });
}

}  // namespace lm
