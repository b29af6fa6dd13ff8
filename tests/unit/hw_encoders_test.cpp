/*
 * Fixes the tables and texts behind the choice of an H.264 encoder, without running ffmpeg. They
 * cover the encoder names read from ffmpeg's listing, the order of hardware encoders for the
 * graphics cards present, the option groups for an encoder and the arguments of a short test
 * encode. An EncoderChoice holds one encoder with its options, and HardwareReport carries it with
 * the cards, candidates and logs into JSON. Expected values are written out in full, since the
 * order of arguments and members matters.
 */
#include <gtest/gtest.h>

#include "core/json.h"
#include "hw/encoders.h"

namespace lm {
namespace {

using Groups = std::vector<OptionGroup>;

// Groups run from the most detailed to the plainest, and the last one is empty, which leaves the
// encoder on its own defaults. An encoder without a table, even an empty name, still gets that one
// empty group, so a loop over the groups runs at least once.
TEST(HwEncoders, OptionGroupsPerEncoder) {
  const struct {
    const char* encoder;
    Groups groups;
  } cases[] = {
      {"h264_nvenc",
       {{"-preset", "p4", "-tune", "hq", "-rc", "vbr", "-cq", "23", "-b:v", "0"},
        {"-preset", "medium", "-rc", "vbr", "-cq", "23", "-b:v", "0"},
        {"-preset", "medium", "-cq", "23"},
        {}}},
      {"h264_amf",
       {{"-quality", "quality", "-rc", "cqp", "-qp_i", "23", "-qp_p", "23"},
        {"-quality", "balanced", "-rc", "cqp", "-qp_i", "23", "-qp_p", "23"},
        {}}},
      {"h264_qsv", {{"-preset", "medium", "-global_quality", "23"}, {"-global_quality", "23"}, {}}},
      {"h264_videotoolbox", {{"-quality", "85"}, {}}},
      {"libx264", {{"-preset", "medium", "-crf", "23"}, {"-preset", "fast", "-crf", "23"}, {}}},
      {"h264_vaapi", {{}}},
      {"", {{}}},
  };
  for (const auto& c : cases) EXPECT_EQ(option_groups(c.encoder), c.groups) << c.encoder;
  // Numbers start at 1. The first group is called the default parameters, later ones go by their
  // number.
  EXPECT_EQ(group_label(1), "默认参数");
  EXPECT_EQ(group_label(2), "参数组 #2");
  EXPECT_EQ(group_label(4), "参数组 #4");
}

// The kind is gpu for every name passed to hardware_choice(), while label and vendor are looked
// up. h264_omx is not in that lookup and takes the CPU texts. The options are carried over
// unchanged.
TEST(HwEncoders, LabelsAndVendorsOfChoices) {
  const struct {
    const char* encoder;
    const char* label;
    const char* vendor;
  } cases[] = {
      {"h264_nvenc", "NVIDIA NVENC 硬件加速", "nvidia"},
      {"h264_amf", "AMD AMF 硬件加速", "amd"},
      {"h264_qsv", "Intel Quick Sync 硬件加速", "intel"},
      {"h264_videotoolbox", "Apple VideoToolbox 硬件加速", "apple"},
      {"h264_omx", "CPU 软件编码", "cpu"},
  };
  for (const auto& c : cases) {
    const EncoderChoice choice = hardware_choice(c.encoder, {"-x", "1"});
    EXPECT_EQ(choice.name, c.encoder);
    EXPECT_EQ(choice.label, c.label);
    EXPECT_EQ(choice.vendor, c.vendor);
    EXPECT_EQ(choice.kind, "gpu");
    EXPECT_EQ(choice.opts, (OptionGroup{"-x", "1"}));
  }
  // The software label adds the encoder name in brackets, which sets it apart from the plain CPU
  // label above.
  const EncoderChoice sw = software_choice({"-preset", "fast", "-crf", "23"});
  EXPECT_EQ(dump_compact(to_json(sw)),
            R"j({"name":"libx264","label":"CPU 软件编码 (libx264)","kind":"cpu","vendor":"cpu",)j"
            R"j("opts":["-preset","fast","-crf","23"]})j");
}

// The second word of a line is the encoder name, and the flags before it must start with V, A or
// S. Names that begin with h264 are kept, but libx264 must match whole, so libx264rgb is left out.
// Legend lines drop out because their second word is "=". The result is a set, so the repeated
// h264_nvenc, with its tab and carriage return, adds nothing.
TEST(HwEncoders, ListingKeepsH264NamesAndLibx264) {
  // The shape of `ffmpeg -encoders` on Debian: legend, separator, one line per encoder.
  const std::string listing =
      "Encoders:\n"
      " V..... = Video\n"
      " A..... = Audio\n"
      " S..... = Subtitle\n"
      " .F.... = Frame-level multithreading\n"
      " ------\n"
      " V....D libx264              libx264 H.264 / AVC / MPEG-4 AVC (codec h264)\n"
      " V....D libx264rgb           libx264 H.264 RGB (codec h264)\n"
      " V....D h264_nvenc           NVIDIA NVENC H.264 encoder (codec h264)\n"
      " V..... h264_omx             OpenMAX IL H.264 video encoder (codec h264)\n"
      " V..... h264_qsv             H.264 (Intel Quick Sync Video acceleration) (codec h264)\n"
      " V....D h264_vaapi           H.264/AVC (VAAPI) (codec h264)\n"
      " V....D libx265              libx265 H.265 / HEVC (codec hevc)\n"
      " A....D aac                  AAC (Advanced Audio Coding)\n"
      "\n"
      " V..... h264\n"                   // four bytes, kept
      " V..... h26 short\n"              // shorter than four bytes
      " X..... h264_other wrong flag\n"  // not a V, A or S line
      " V.....\n"                        // no second word
      "\tV....D h264_nvenc duplicate\r\n";
  EXPECT_EQ(parse_encoder_listing(listing),
            (std::set<std::string>{"h264", "h264_nvenc", "h264_omx", "h264_qsv", "h264_vaapi",
                                   "libx264"}));
  EXPECT_TRUE(parse_encoder_listing("").empty());
}

// The vendor is what varies between the rows; the other members are filler.
GpuInfo gpu(const char* vendor) { return {"x", vendor, "", ""}; }

// Vendors rank nvidia, amd, intel. Encoders of the vendors present come first in that rank, then
// the others in the same rank: intel with amd gives amf, qsv, then nvenc. The order of the cards,
// repeats and unknown vendors change nothing. All three encoders stay in the list, so a card that
// was not recognised can still be tried.
TEST(HwEncoders, CandidateOrderForEachVendorMix) {
  using Names = std::vector<std::string>;
  const struct {
    std::vector<GpuInfo> gpus;
    Names order;
  } cases[] = {
      {{}, {"h264_nvenc", "h264_amf", "h264_qsv"}},
      {{gpu("unknown")}, {"h264_nvenc", "h264_amf", "h264_qsv"}},
      {{gpu("intel"), gpu("nvidia")}, {"h264_nvenc", "h264_qsv", "h264_amf"}},
      {{gpu("intel")}, {"h264_qsv", "h264_nvenc", "h264_amf"}},
      {{gpu("amd")}, {"h264_amf", "h264_nvenc", "h264_qsv"}},
      {{gpu("intel"), gpu("amd")}, {"h264_amf", "h264_qsv", "h264_nvenc"}},
      {{gpu("unknown"), gpu("intel"), gpu("amd"), gpu("nvidia"), gpu("intel")},
       {"h264_nvenc", "h264_amf", "h264_qsv"}},
  };
  for (const auto& c : cases) {
    std::string mix;
    for (const GpuInfo& g : c.gpus) mix += g.vendor + " ";
    EXPECT_EQ(candidate_order(c.gpus), c.order) << mix;
  }
}

// The position of the options matters: ffmpeg applies them to the next file named, so they stand
// after the input and before the output. The input is generated, five black frames at 25 per
// second or 0.2 seconds, and the null format writes no file.
TEST(HwEncoders, TestEncodeArguments) {
  EXPECT_EQ(test_encode_args("h264_qsv", {"-global_quality", "23"}),
            (std::vector<std::string>{"-hide_banner", "-loglevel", "error", "-y", "-f", "lavfi",
                                      "-i", "color=c=black:s=320x240:r=25", "-frames:v", "5",
                                      "-c:v", "h264_qsv", "-global_quality", "23", "-pix_fmt",
                                      "yuv420p", "-f", "null", "-"}));
  // The call above has 19 arguments, two of them from its group. An empty group leaves 17, with no
  // empty string in its place.
  EXPECT_EQ(test_encode_args("libx264", {}).size(), 17u);
}

// A report that nobody filled already names libx264 with no options, so a reader of the JSON finds
// an encoder in it even then.
TEST(HwReport, JsonMembersInTheirOrder) {
  HardwareReport report;
  report.gpus = {{"Intel(R) UHD Graphics 630", "intel", "Intel", "27.20"},
                 {"Acme", "unknown", "未知厂商", ""}};
  report.encoder = hardware_choice("h264_qsv", {"-global_quality", "23"});
  report.candidates = {"h264_nvenc (默认参数)"};
  report.logs = {"a", "b"};
  report.ffmpeg = "/usr/bin/ffmpeg";
  report.ffprobe = "/usr/bin/ffprobe";
  // Compared as text because a comparison of parsed values could miss a change in member order.
  EXPECT_EQ(
      dump_compact(to_json(report)),
      R"j({"gpus":[{"name":"Intel(R) UHD Graphics 630","vendor":"intel","vendorLabel":"Intel","driver":"27.20"},)j"
      R"j({"name":"Acme","vendor":"unknown","vendorLabel":"未知厂商","driver":""}],)j"
      R"j("encoder":{"name":"h264_qsv","label":"Intel Quick Sync 硬件加速","kind":"gpu","vendor":"intel",)j"
      R"j("opts":["-global_quality","23"]},"candidates":["h264_nvenc (默认参数)"],"logs":["a","b"],)j"
      R"j("ffmpeg":"/usr/bin/ffmpeg","ffprobe":"/usr/bin/ffprobe"})j");
  // Empty lists stay arrays.
  EXPECT_EQ(
      dump_compact(to_json(HardwareReport{})),
      R"j({"gpus":[],"encoder":{"name":"libx264","label":"CPU 软件编码 (libx264)","kind":"cpu",)j"
      R"j("vendor":"cpu","opts":[]},"candidates":[],"logs":[],"ffmpeg":"","ffprobe":""})j");
}

}  // namespace
}  // namespace lm
