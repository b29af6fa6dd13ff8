#include "core/text.h"
#include "jobs/bodies.h"
#include "jobs/material.h"
#include "jobs/start.h"
#include "jobs/start_common.h"
#include "jobs/titles.h"
#include "render/clip.h"

namespace lm {

Result<OJson> start_single(AppState& state, const Backend& backend, HardwareCache& hardware,
                           std::shared_ptr<EventSink> events, const Json& value) {
  auto req = read_single_request(value);
  if (!req) return fail(req.error());
  if (trim(req->imageDir).empty()) return fail(ErrorKind::BadInput, "请先选择图片目录");
  if (trim(req->outputDir).empty()) return fail(ErrorKind::BadInput, "请先选择成品文件夹");
  if (req->plan != "fixed" && trim(req->audioDir).empty()) return fail(ErrorKind::BadInput, "该制作方案需要先选择音频目录");
  // The effect is compared as sent: " zoom-in" is not an effect id.
  const auto& e = req->encode;
  if (e.effectMode == "selected" && !trim(e.effect).empty() && effect_index(e.effect) < 0) {
    return fail(ErrorKind::BadInput, "未知动态效果：" + e.effect);
  }
  // What would only fail once the job runs is refused now, in the job's own words.
  if (auto known = known_plan(req->plan); !known) return fail(known.error());
  if (auto pictures = picture_folder(req->imageDir); !pictures) return fail(pictures.error());
  if (req->plan != "fixed") {
    if (auto tracks = audio_folder(req->audioDir); !tracks) return fail(tracks.error());
  }
  // A titled job must be able to draw its titles: the list and the fonts are checked now.
  if (auto titles = JobTitles::prepare(req->title); !titles) return fail(titles.error());
  auto output = check_output_dir(req->outputDir);
  if (!output) return fail(output.error());
  req->outputDir = *output;
  return launch_job(state, backend, hardware, std::move(events), "single",
                    [request = *req](const ToolPaths& tools, const EncoderChoice& encoder) {
                      return JobBody([=](const JobContext& ctx) {
                        return run_single_job(request, ctx, tools, encoder);
                      });
                    });
}

}  // namespace lm
