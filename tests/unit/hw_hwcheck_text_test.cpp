/*
 * Checks the hardware check's output file from two sides. One is its exact text, merged from the
 * tool search and the hardware report; the other is the writing of files: in which program folders
 * a copy is allowed, and how an existing file is replaced. The text and folder tests work on
 * values alone, while the replacing test uses a real temporary folder.
 */
#include <gtest/gtest.h>

#include <filesystem>

#include "app/hwcheck.h"
#include "core/files.h"
#include "platform/platform.h"
#include "support/testing.h"

namespace lm {
namespace {

// Keys are sorted here, unlike in the report's own JSON, and the text ends without a newline. The
// log lines of the tools come before those of the report.
TEST(HwCheckFile, FiveMembersSortedAtEveryLevel) {
  ToolPaths tools;
  tools.ffmpeg = "/x/ffmpeg";
  tools.ffprobe = "/x/ffprobe";
  tools.logs = {"ffmpeg  : /x/ffmpeg", "ffprobe : /x/ffprobe"};
  HardwareReport report;
  report.gpus = {{"Intel(R) UHD Graphics 630", "intel", "Intel", "1.0"}};
  report.encoder = {
      "h264_qsv", "Intel Quick Sync 硬件加速", "gpu", "intel", {"-global_quality", "23"}};
  report.candidates = {"h264_nvenc (默认参数)"};  // not part of the file
  report.logs = {"lspci 识别到 1 个显示适配器"};
  // The expected text has /x/ffmpeg, so the path is taken from the tools and this one has no
  // effect.
  report.ffmpeg = "/ignored/ffmpeg";

  EXPECT_EQ(hardware_check_text(tools, report),
            "{\n"
            "  \"encoder\": {\n"
            "    \"kind\": \"gpu\",\n"
            "    \"label\": \"Intel Quick Sync 硬件加速\",\n"
            "    \"name\": \"h264_qsv\",\n"
            "    \"opts\": [\n"
            "      \"-global_quality\",\n"
            "      \"23\"\n"
            "    ],\n"
            "    \"vendor\": \"intel\"\n"
            "  },\n"
            "  \"ffmpeg\": \"/x/ffmpeg\",\n"
            "  \"ffprobe\": \"/x/ffprobe\",\n"
            "  \"gpus\": [\n"
            "    {\n"
            "      \"driver\": \"1.0\",\n"
            "      \"name\": \"Intel(R) UHD Graphics 630\",\n"
            "      \"vendor\": \"intel\",\n"
            "      \"vendorLabel\": \"Intel\"\n"
            "    }\n"
            "  ],\n"
            "  \"logs\": [\n"
            "    \"ffmpeg  : /x/ffmpeg\",\n"
            "    \"ffprobe : /x/ffprobe\",\n"
            "    \"lspci 识别到 1 个显示适配器\"\n"
            "  ]\n"
            "}");
}

// The test goes by whole path components from the root: /usr and everything below it is refused,
// while /usrdata and a folder named usr elsewhere are allowed.
TEST(HwCheckFile, CopyBesideProgramNeverUnderUsr) {
  const struct {
    const char* folder;
    bool allowed;
  } cases[] = {
      {"/opt/lumerra", true},     {"/home/user/usr", true}, {"/usrdata/lumerra", true},
      {"/usr", false},            {"/usr/bin", false},      {"/usr/local/bin", false},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::may_write_beside_program(c.folder), c.allowed) << c.folder;
}

TEST(HwCheckFile, ReplacingWriteLeavesNoPartFile) {
  testing::TempDir dir;
  const std::string target = dir.file("hwcheck.json");
  // Longer than its replacement, so a write over the old bytes without cutting the file would
  // leave a visible tail.
  testing::write_file(target, "old and longer text");
  ASSERT_TRUE(replace_file(target, "new").has_value());
  EXPECT_EQ(testing::read_file(target), "new");

  const std::string blocked = dir.file("blocked");  // a folder where the file belongs
  // The folder is not empty, so it cannot be swapped for a file. The call must report the failure,
  // leave the folder in place and clear away whatever it wrote on the way.
  std::filesystem::create_directories(blocked + "/inside");
  EXPECT_FALSE(replace_file(blocked, "text").has_value());
  EXPECT_TRUE(std::filesystem::is_directory(blocked));
  std::size_t entries = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++entries;
  EXPECT_EQ(entries, 2u);  // hwcheck.json and blocked, no leftover temporary file
}

}  // namespace
}  // namespace lm
