/*
 * Starts the multi job: it reads the request, refuses bad input with an error text, and passes
 * launch_job a function that builds the job body. The folder listing and the titles made here are
 * dropped after the check.
 */
#include "core/text.h"
#include "jobs/bodies.h"
#include "jobs/material.h"
#include "jobs/start.h"
#include "jobs/start_common.h"
#include "jobs/titles.h"

namespace lm {

Result<OJson> start_multi(AppState& state, const Backend& backend, HardwareCache& hardware,
                          std::shared_ptr<EventSink> events, const Json& value) {
  auto req = read_multi_request(value);
  if (!req) return fail(req.error());
  if (trim(req->sourceDir).empty()) return fail(ErrorKind::BadInput, "请先选择素材目录");
  if (trim(req->outputDir).empty()) return fail(ErrorKind::BadInput, "请先选择成品文件夹");
  if (auto folders = source_subfolders(req->sourceDir); !folders) return fail(folders.error());
  // A titled job must be able to draw its titles: the list and the fonts are checked now.
  if (auto titles = JobTitles::prepare(req->title); !titles) return fail(titles.error());
  auto output = check_output_dir(req->outputDir);
  if (!output) return fail(output.error());
  // Must precede launch_job, since the lambda copies the request as it stands then.
  req->outputDir = *output;
  return launch_job(state, backend, hardware, std::move(events), "multi",
                    [request = *req](const ToolPaths& tools, const EncoderChoice& encoder) {
                      // Captures copies, because the body must not depend on the references handed
                      // to the outer lambda.
                      return JobBody([=](const JobContext& ctx) {
                        return run_multi_job(request, ctx, tools, encoder);
                      });
                    });
}

}  // namespace lm
