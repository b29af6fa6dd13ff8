#pragma once
// The three job bodies, called on the job thread (or directly by the self-test).
#include "core/job.h"
#include "hw/report.h"
#include "jobs/requests.h"
#include "media/tools.h"

namespace lm {

Result<JobStats> run_single_job(const SingleRequest& req, const JobContext& ctx,
                                const ToolPaths& tools, const EncoderChoice& encoder);
Result<JobStats> run_multi_job(const MultiRequest& req, const JobContext& ctx,
                               const ToolPaths& tools, const EncoderChoice& encoder);
Result<JobStats> run_transcode_job(const TranscodeRequest& req, const JobContext& ctx,
                                   const ToolPaths& tools);

}  // namespace lm
