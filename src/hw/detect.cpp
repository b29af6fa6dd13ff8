/*
 * Chooses the video encoder by elimination, in stages that each feed the next. Classified adapters
 * set the candidate order, ffmpeg's own encoder list decides which candidates are worth a test,
 * and libx264 is tested only after no hardware group has passed. One HardwareReport travels
 * through the stages by reference and gathers their log lines in the order things happened. The
 * functions at the end tie this to the cache: one reuses a stored report, one detects anew and
 * overwrites it, and one only reads.
 */
#include "hw/detect.h"

#include "hw/detect_options.h"
#include "media/captured.h"
#include "media/runner.h"

namespace lm {
namespace {

// When run_captured fails the set is empty, so try_hardware skips every candidate and the choice
// falls to libx264. The exit code and a timeout are not looked at: whatever was printed is still
// parsed.
std::set<std::string> list_encoders(const std::string& ffmpeg, std::chrono::milliseconds limit) {
  Command command = hidden_command(ffmpeg);
  command.args = {"-hide_banner", "-encoders"};
  const Result<Captured> run = run_captured(command, limit);
  if (!run) return {};
  // The newline keeps an unfinished last line of stdout from merging with the first line of
  // stderr.
  return parse_encoder_listing(run->out + "\n" + run->err);
}

// Tries every group of every candidate; the first success is the choice.
std::optional<EncoderChoice> try_hardware(const std::string& ffmpeg,
                                          const std::set<std::string>& available,
                                          const std::vector<std::string>& order,
                                          const DetectOptions& options, HardwareReport& report) {
  for (const std::string& name : order) {
    if (!available.contains(name)) {
      report.logs.push_back("跳过 " + name + "：当前 ffmpeg 未包含该编码器");
      continue;
    }
    const std::vector<OptionGroup> groups = option_groups(name);
    // k counts from 1 to suit group_label, hence groups[k - 1]. For h264_nvenc it runs from 1 to
    // 4, and the fourth group is the empty one, a try with ffmpeg's own defaults.
    for (std::size_t k = 1; k <= groups.size(); ++k) {
      const std::string label = group_label(k);
      const Status tested = test_encode(ffmpeg, name, groups[k - 1], options.test_limit);
      if (tested) {
        EncoderChoice choice = hardware_choice(name, groups[k - 1]);
        report.logs.push_back("✓ " + name + " 试编码成功（" + label + "），启用 " + choice.label);
        return choice;
      }
      report.logs.push_back("✗ " + name + " 试编码失败（" + label + "）：" + tested.error().text);
      // Holds failed attempts only, one entry per group, such as "h264_qsv (参数组 #2)". Skipped
      // encoders and the one that passed are not added.
      report.candidates.push_back(name + " (" + label + ")");
    }
  }
  return std::nullopt;
}

EncoderChoice fall_back_to_software(const std::string& ffmpeg, const DetectOptions& options,
                                    HardwareReport& report) {
  const std::vector<OptionGroup> groups = option_groups("libx264");
  for (std::size_t k = 1; k <= groups.size(); ++k) {
    if (test_encode(ffmpeg, "libx264", groups[k - 1], options.test_limit)) {
      report.logs.push_back("未找到可用硬件编码器，回退 CPU 软件编码 libx264（参数组 #" +
                            std::to_string(k) + "）");
      return software_choice(groups[k - 1]);
    }
  }
  // Reached when even the empty group failed its test. The caller still needs an encoder to name,
  // so it gets libx264 without options, and no log line is added.
  return software_choice({});
}

}  // namespace

std::vector<GpuInfo> classify_adapters(const std::vector<AdapterEntry>& adapters,
                                       std::vector<std::string>& logs) {
  std::vector<GpuInfo> gpus;
  for (const AdapterEntry& entry : adapters) {
    const VendorInfo vendor = classify_adapter(entry);
    gpus.push_back({entry.name, vendor.vendor, vendor.label, entry.driver});
    logs.push_back("显卡: " + entry.name + " [" + vendor.label + "]");
  }
  if (gpus.empty()) logs.push_back("未能识别到显卡型号，将直接测试所有硬件编码器");
  return gpus;
}

HardwareReport detect_encoder(const ToolPaths& tools, const DetectOptions& options) {
  HardwareReport report;
  report.ffmpeg = tools.ffmpeg;
  report.ffprobe = tools.ffprobe;

  AdapterList listed = list_gpus(options.adapters);
  // Only the logs are moved out, so listed.adapters is still whole for the next line. This
  // assignment must come before classify_adapters, which appends to report.logs; the other way
  // round its lines would be lost.
  report.logs = std::move(listed.logs);
  report.gpus = classify_adapters(listed.adapters, report.logs);

  const std::set<std::string> available = list_encoders(tools.ffmpeg, options.listing_limit);
  report.logs.push_back("ffmpeg 内置候选编码器 " + std::to_string(available.size()) + " 个");

  const std::vector<std::string> order = candidate_order(report.gpus);
  if (auto chosen = try_hardware(tools.ffmpeg, available, order, options, report)) {
    report.encoder = std::move(*chosen);
  } else {
    report.encoder = fall_back_to_software(tools.ffmpeg, options, report);
  }
  return report;
}

HardwareReport detect_encoder(const ToolPaths& tools) {
  return detect_encoder(tools, DetectOptions{});
}

EncoderChoice encoder_for_job(HardwareCache& cache, const DetectOptions& options) {
  if (std::optional<HardwareReport> cached = cache.hardware()) return cached->encoder;
  // Detected without holding the lock; a report stored meanwhile by another caller is replaced.
  HardwareReport report = detect_encoder(locate_tools(), options);
  // Copied out before the report is moved into the cache, since report.encoder must not be read
  // after that.
  EncoderChoice choice = report.encoder;
  cache.set_hardware(std::move(report));
  return choice;
}

EncoderChoice encoder_for_job(HardwareCache& cache) { return encoder_for_job(cache, DetectOptions{}); }

OJson detect_hardware(HardwareCache& cache, EventSink* events, const DetectOptions& options) {
  const ToolPaths tools = locate_tools();
  // detect_encoder takes only the two paths from tools, so these lines are sent here; they are not
  // part of the cached report.
  for (const std::string& line : tools.logs) emit_detail(events, "info", line);
  HardwareReport report = detect_encoder(tools, options);
  for (const std::string& line : report.logs) emit_detail(events, "info", line);
  // Built before the move below, which empties the report.
  OJson answer = to_json(report);
  cache.set_hardware(std::move(report));
  return answer;
}

OJson detect_hardware(HardwareCache& cache, EventSink* events) {
  return detect_hardware(cache, events, DetectOptions{});
}

OJson current_hardware(const HardwareCache& cache) {
  if (std::optional<HardwareReport> cached = cache.hardware()) return to_json(*cached);
  return nullptr;
}

}  // namespace lm
