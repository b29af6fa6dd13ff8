#pragma once
// The H.264 encoders the detection knows: their option groups, labels, the candidate order,
// reading ffmpeg's encoder list, and the tiny test encode.
#include <chrono>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"
#include "hw/report.h"

namespace lm {

using OptionGroup = std::vector<std::string>;

// The groups to try, in order; an empty group adds no options. Unknown names get one empty group.
std::vector<OptionGroup> option_groups(std::string_view encoder);
// "默认参数" for group 1, "参数组 #k" for group k >= 2 (k counts from 1).
std::string group_label(std::size_t k);

// The choice for a hardware encoder that passed its test: label and vendor from the known
// names ("CPU 软件编码"/"cpu" for any other), kind "gpu".
EncoderChoice hardware_choice(const std::string& encoder, OptionGroup opts);
// libx264 with the given options, kind "cpu".
EncoderChoice software_choice(OptionGroup opts);

// Encoder names from `ffmpeg -encoders` output: words beginning with "h264" and "libx264".
std::set<std::string> parse_encoder_listing(std::string_view text);

// h264_nvenc, h264_amf, h264_qsv: the vendors present first (NVIDIA, AMD, Intel priority),
// then the rest; always exactly these three.
std::vector<std::string> candidate_order(const std::vector<GpuInfo>& gpus);

// The ffmpeg arguments of a test encode: five black 320x240 frames into the null muxer.
std::vector<std::string> test_encode_args(const std::string& encoder, const OptionGroup& opts);

inline constexpr std::chrono::milliseconds kTestEncodeLimit{25000};

// Success, or "无法启动 ffmpeg: …", "试编码超时", the error summary, or "退出码 N".
Status test_encode(const std::string& ffmpeg, const std::string& encoder, const OptionGroup& opts,
                   std::chrono::milliseconds limit = kTestEncodeLimit);

}  // namespace lm
