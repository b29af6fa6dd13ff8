#include "core/text.h"
#include "hw/encoders.h"
#include "media/captured.h"
#include "media/runner.h"

namespace lm {

Status test_encode(const std::string& ffmpeg, const std::string& encoder, const OptionGroup& opts,
                   std::chrono::milliseconds limit) {
  Command command = hidden_command(ffmpeg);
  command.args = test_encode_args(encoder, opts);
  const Result<Captured> run = run_captured(command, limit);
  if (!run) return fail("无法启动 ffmpeg: " + run.error().text);
  if (run->timed_out) return fail("试编码超时");
  if (run->exit_code == 0) return {};
  std::string summary = stderr_summary(run->err);
  if (!summary.empty()) return fail(std::move(summary));
  // A child ended by a signal has no exit code; worded as the runner words it.
  if (!run->exit_code) return fail("ffmpeg 异常终止");
  return fail("退出码 " + std::to_string(*run->exit_code));
}

}  // namespace lm
