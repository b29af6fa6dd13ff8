#pragma once
// Helpers for the encoder-detection tests: the fake ffmpeg and lspci (no GPU exists here),
// fake /sys trees.
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "hw/detect_options.h"
#include "support/testing.h"

namespace lm::testing {

// What the fake ffmpeg (fake_ffmpeg_hw.sh) lists and how its test encodes end. Each test
// encode is written as the encoder name followed by its options, joined by blanks.
struct FakeFfmpegSetup {
  std::string encoders{};         // listed on stdout, e.g. "h264_nvenc h264_qsv libx264"
  std::string encoders_stderr{};  // listed on stderr
  std::vector<std::string> pass{};
  std::vector<std::string> hang{};
  std::vector<std::string> quiet{};  // exit 3 without error text
  std::vector<std::string> crash{};  // killed by a signal
  std::string hang_seconds = "30";
  std::string arglog{};  // file receiving every call's arguments ("" for none)
};

// Sets the fake's environment for its lifetime (and clears what the setup leaves empty).
class FakeFfmpegEnv {
 public:
  explicit FakeFfmpegEnv(const FakeFfmpegSetup& setup);

 private:
  std::vector<std::unique_ptr<ScopedEnv>> vars_;
};

// What the fake lspci prints and how it ends.
class FakeLspciEnv {
 public:
  FakeLspciEnv(std::string output, int exit_code = 0, bool hang = false);

 private:
  std::vector<std::unique_ptr<ScopedEnv>> vars_;
};

// lspci -mm lines of a few display adapters.
std::string lspci_line(const std::string& vendor);  // "nvidia", "amd", "intel"

// A /sys tree under root with one DRM card: class/drm/<card>/device -> a device folder with
// vendor and device files and, when driver is not empty, a driver link (and a module
// version when version is not empty).
void add_drm_card(const std::string& root, const std::string& card, const std::string& vendor_id,
                  const std::string& device_id, const std::string& driver = "",
                  const std::string& version = "");

// <root>/bus/pci/devices/<slot> (full slot, "0000:01:00.0") with a driver link and module version.
void add_pci_driver(const std::string& root, const std::string& slot, const std::string& driver,
                    const std::string& version);

// Detection options pointing at the fakes with short limits; sysfs_root may not exist.
DetectOptions fake_detect_options(const std::string& sysfs_root);
ToolPaths fake_tools();

// The argument lists the fake ffmpeg received, one list per call.
std::vector<std::vector<std::string>> read_arglog(const std::string& path);

}  // namespace lm::testing
