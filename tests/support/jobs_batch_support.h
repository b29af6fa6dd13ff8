#pragma once
// Helpers for the tests of the sub-folder job, the MP3 job, the material check and the
// self-test.
#include <string>

#include "core/job.h"
#include "jobs/requests.h"
#include "support/jobs_support.h"

namespace lm::testing {

// A request of tiny sizes: 160x120 (custom size), 5 fps, 0.6 s per picture, no motion.
MultiRequest tiny_multi(const std::string& source, const std::string& output);

// Run the bodies on this thread with Debian's ffmpeg and libx264, collecting the lines.
JobRun run_multi(const MultiRequest& req);
JobRun run_transcode(const TranscodeRequest& req, const JobContext& ctx = JobContext{});

// True when the folder is missing or holds nothing at all (folders included).
bool no_entries(const std::string& folder);

// "WxH" of the first video stream, "" when unreadable.
std::string frame_size(const std::string& file);
// One entry of the first audio stream ("sample_rate", "channels"), "" when absent.
std::string audio_entry(const std::string& file, const std::string& entry);

}  // namespace lm::testing
