// Every audio file of one folder re-encoded as a standard MP3 (LAME, VBR quality 2, 44.1 kHz).
#include "core/paths.h"
#include "core/text.h"
#include "jobs/bodies.h"
#include "jobs/finishing.h"
#include "jobs/material.h"
#include "jobs/single_plans.h"
#include "media/file_arg.h"
#include "media/probe.h"
#include "media/runner.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "render/loudness.h"

namespace lm {
namespace {

constexpr std::uint32_t kMp3Rate = 44100;

// Filters ("" for none) go to the music.
std::vector<std::string> transcode_args(const std::string& input, const std::string& part,
                                        const std::string& filters) {
  std::vector<std::string> args{"-y", "-i", file_arg(input), "-vn"};
  if (!filters.empty()) args.insert(args.end(), {"-af", filters});
  args.insert(args.end(), {"-codec:a", "libmp3lame", "-q:a", "2", "-ar", std::to_string(kMp3Rate),
                           "-f", "mp3", file_arg(part)});
  return args;
}

// ffmpeg writes a file this job created under a private name in the output folder (never a
// name someone else made or planted, such as "song.mp3.part"); only a finished file moves to
// a free name, so a stopped or failed run never leaves a truncated MP3 under a final name.
Result<std::string> transcode_one(const JobContext& ctx, const ToolPaths& tools,
                                  const TranscodeRequest& req, const std::string& input,
                                  const std::string& folder, const std::string& stem,
                                  std::uint64_t row) {
  std::string filters;
  if (req.loudness) {
    const AudioSource source{.input = {"-i", file_arg(input)}, .filters = {}, .seconds = 0};
    auto levelling = level_music(tools.ffmpeg, source, kMp3Rate, file_name(input), ctx);
    if (!levelling) return fail(levelling.error());
    filters = std::move(*levelling);
  }
  auto part = platform::OwnedFile::create(folder, ".lm_", ".mp3.part");
  if (!part) return fail("写入成品失败 " + join_path(folder, stem + ".mp3") + ": " + part.error().text);
  const auto length = probe_duration(tools.ffprobe, input);
  Status run = run_ffmpeg(tools.ffmpeg, transcode_args(input, part->path(), filters),
                          length ? *length : 0.0, job_hooks(ctx, static_cast<long long>(row)));
  if (!run) {
    part->discard();
    return fail(run.error());
  }
  auto placed = place_output(part->path(), folder, stem, "mp3", true);
  if (!placed) part->discard();
  return placed;
}

}  // namespace

Result<JobStats> run_transcode_job(const TranscodeRequest& req, const JobContext& ctx,
                                   const ToolPaths& tools) {
  const auto output_dir = check_output_dir(req.outputDir);
  if (!output_dir) return fail(output_dir.error());
  remove_dead_leftovers(*output_dir);
  const auto listing = transcode_folder(req.sourceDir);
  if (!listing) return fail(listing.error());
  log_non_utf8(ctx, listing->non_utf8);
  const std::vector<std::string>& files = listing->audios;
  emit_detail(ctx, "info", "音频素材目录：" + req.sourceDir);
  emit_detail(ctx, "info", "音频成品目录：" + *output_dir);
  emit_log(ctx, "info", "发现音频 " + std::to_string(files.size()) + " 个，开始统一转码为 MP3");

  JobStats stats;
  const std::string count = std::to_string(files.size());
  for (std::uint64_t i = 0; i < files.size(); ++i) {
    if (ctx.cancelled()) {
      stats.cancelled = true;
      break;
    }
    const std::string& input = files[i];
    const std::string name = file_name(input);
    std::string stem = file_stem(input);
    if (stem.empty()) stem = "output";
    emit_row(ctx, i, name, kRowTranscoding, std::to_string(i + 1) + "/" + count, 0);
    const auto done = transcode_one(ctx, tools, req, input, *output_dir, stem, i);
    if (done) {
      ++stats.produced;
      emit_row(ctx, i, name, kRowDone, file_name(*done), 1.0);
      emit_detail(ctx, "ok", "转码完成：" + *done);
    } else if (done.error().kind == ErrorKind::Cancelled) {
      stats.cancelled = true;
      break;
    } else {
      ++stats.failed;
      emit_row(ctx, i, name, kRowFailed, done.error().text, 1.0);
      emit_detail(ctx, "error", name + " 转码失败：" + done.error().text);
    }
  }
  return stats;
}

}  // namespace lm
