/*
 * Holds the fixed tables and text handling behind encoder detection; nothing here starts a
 * process. The encoder's name is the key that ties the parts together: candidate_order gives the
 * names to try, parse_encoder_listing gives those ffmpeg offers, and option_groups,
 * hardware_choice and test_encode_args each take one name. A new encoder therefore needs the same
 * spelling in each of these places.
 */
#include "hw/encoders.h"

#include <algorithm>

#include "core/text.h"

namespace lm {
namespace {

// The views point at string literals, so they stay valid for the whole program run.
struct KnownEncoder {
  std::string_view name;
  std::string_view label;
  std::string_view vendor;
};

constexpr KnownEncoder kKnown[] = {
    {"h264_nvenc", "NVIDIA NVENC 硬件加速", "nvidia"},
    {"h264_amf", "AMD AMF 硬件加速", "amd"},
    {"h264_qsv", "Intel Quick Sync 硬件加速", "intel"},
    {"h264_videotoolbox", "Apple VideoToolbox 硬件加速", "apple"},
};

// Splits a group written as in the option table ("-preset p4 -cq 23") into arguments.
OptionGroup words(std::string_view text) {
  OptionGroup out;
  for (const std::string& word : split(text, ' ')) {
    // Two spaces in a row give an empty piece, which would otherwise reach ffmpeg as an argument
    // of its own.
    if (!word.empty()) out.push_back(word);
  }
  return out;
}

std::vector<std::string> ascii_words(std::string_view line) {
  std::vector<std::string> out;
  std::string current;
  for (char c : line) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f') {
      if (!current.empty()) out.push_back(std::move(current));
      // A moved-from string has an unspecified value, so it is cleared before the next word is
      // collected.
      current.clear();
    } else {
      current += c;
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

}  // namespace

// Order matters: the first group that passes its test is the one kept in the EncoderChoice. Groups
// go from the most detailed to the empty one, so an encoder that rejects an option can still pass
// with fewer.
std::vector<OptionGroup> option_groups(std::string_view encoder) {
  if (encoder == "h264_nvenc") {
    return {words("-preset p4 -tune hq -rc vbr -cq 23 -b:v 0"),
            words("-preset medium -rc vbr -cq 23 -b:v 0"),
            words("-preset medium -cq 23"),
            {}};
  }
  if (encoder == "h264_amf") {
    return {words("-quality quality -rc cqp -qp_i 23 -qp_p 23"),
            words("-quality balanced -rc cqp -qp_i 23 -qp_p 23"),
            {}};
  }
  if (encoder == "h264_qsv") {
    return {words("-preset medium -global_quality 23"), words("-global_quality 23"), {}};
  }
  if (encoder == "h264_videotoolbox") return {words("-quality 85"), {}};
  if (encoder == "libx264")
    return {words("-preset medium -crf 23"), words("-preset fast -crf 23"), {}};
  // This is one empty group, not an empty list, so a loop over the groups still makes one attempt.
  return {{}};
}

std::string group_label(std::size_t k) {
  return k <= 1 ? "默认参数" : "参数组 #" + std::to_string(k);
}

EncoderChoice hardware_choice(const std::string& encoder, OptionGroup opts) {
  EncoderChoice choice;
  choice.name = encoder;
  choice.label = "CPU 软件编码";
  choice.vendor = "cpu";
  for (const KnownEncoder& known : kKnown) {
    if (known.name == encoder) {
      choice.label = known.label;
      choice.vendor = known.vendor;
    }
  }
  choice.kind = "gpu";
  choice.opts = std::move(opts);
  return choice;
}

EncoderChoice software_choice(OptionGroup opts) {
  EncoderChoice choice;  // the defaults are libx264's
  choice.opts = std::move(opts);
  return choice;
}

std::set<std::string> parse_encoder_listing(std::string_view text) {
  std::set<std::string> found;
  for (const std::string& raw : split(text, '\n')) {
    const std::string line = trim(raw);
    if (line.empty() || (line[0] != 'V' && line[0] != 'A' && line[0] != 'S')) continue;
    const std::vector<std::string> parts = ascii_words(line);
    // The legend above ffmpeg's list has the same shape as an entry: "V..... = Video" splits into
    // "V.....", "=" and "Video", and the length check drops it. A real entry such as "V....D
    // h264_nvenc ..." has its name in parts[1].
    if (parts.size() < 2 || parts[1].size() < 4) continue;
    // libx264 is compared whole, so libx264rgb is left out, while any name starting with h264 is
    // taken.
    if (parts[1].starts_with("h264") || parts[1] == "libx264") found.insert(parts[1]);
  }
  return found;
}

// The order in which adapters were listed has no effect, and two of one vendor count once. With an
// Intel and an NVIDIA adapter the result is h264_nvenc, h264_qsv, h264_amf: the first two from the
// vendors present, the last added by the loop.
std::vector<std::string> candidate_order(const std::vector<GpuInfo>& gpus) {
  const auto any = [&](std::string_view vendor) {
    return std::any_of(gpus.begin(), gpus.end(),
                       [&](const GpuInfo& g) { return g.vendor == vendor; });
  };
  std::vector<std::string> order;
  if (any("nvidia")) order.push_back("h264_nvenc");
  if (any("amd")) order.push_back("h264_amf");
  if (any("intel")) order.push_back("h264_qsv");
  for (const char* name : {"h264_nvenc", "h264_amf", "h264_qsv"}) {
    if (std::find(order.begin(), order.end(), name) == order.end()) order.push_back(name);
  }
  return order;
}

std::vector<std::string> test_encode_args(const std::string& encoder, const OptionGroup& opts) {
  std::vector<std::string> args{
      "-hide_banner", "-loglevel", "error", "-y",
      "-f",           "lavfi",     "-i",    "color=c=black:s=320x240:r=25",
      "-frames:v",    "5",         "-c:v",  encoder};
  // ffmpeg applies options to the next file named, so these must stand after the input and before
  // the final "-", which is the output.
  args.insert(args.end(), opts.begin(), opts.end());
  for (const char* tail : {"-pix_fmt", "yuv420p", "-f", "null", "-"}) args.push_back(tail);
  return args;
}

}  // namespace lm
