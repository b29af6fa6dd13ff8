/*
 * Replaces the GPU tools and the kernel's device tree with fakes for the detection tests. The two
 * environment classes own ScopedEnv objects, so their variables last exactly as long as the
 * object, which must exist before the fake is started. The tree builders share make_pci_device for
 * the device folder, and fake_detect_options then points detection at that tree and at the fake
 * lspci. Calls made to the fake ffmpeg come back through read_arglog.
 */
#include "support/hw_support.h"

#include <filesystem>
#include <fstream>

#include "core/text.h"

namespace lm::testing {
namespace {

namespace fs = std::filesystem;

// An empty field unsets its variable, so a value left in the surrounding environment cannot reach
// the fake.
std::optional<std::string> value_or_unset(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return text;
}

}  // namespace

// Each list travels as one string: pass {"a", "b"} becomes "a;b", so an entry cannot hold a
// semicolon of its own.
FakeFfmpegEnv::FakeFfmpegEnv(const FakeFfmpegSetup& setup) {
  const auto set = [&](const char* name, const std::string& value) {
    vars_.push_back(std::make_unique<ScopedEnv>(name, value_or_unset(value)));
  };
  set("FAKE_FFMPEG_ENCODERS", setup.encoders);
  set("FAKE_FFMPEG_ENCODERS_STDERR", setup.encoders_stderr);
  set("FAKE_FFMPEG_PASS", join(setup.pass, ";"));
  set("FAKE_FFMPEG_HANG", join(setup.hang, ";"));
  set("FAKE_FFMPEG_QUIET", join(setup.quiet, ";"));
  set("FAKE_FFMPEG_CRASH", join(setup.crash, ";"));
  set("FAKE_FFMPEG_HANG_SECONDS", setup.hang_seconds);
  set("FAKE_FFMPEG_ARGLOG", setup.arglog);
}

FakeLspciEnv::FakeLspciEnv(std::string output, int exit_code, bool hang) {
  vars_.push_back(std::make_unique<ScopedEnv>("FAKE_LSPCI_OUTPUT", std::move(output)));
  vars_.push_back(std::make_unique<ScopedEnv>("FAKE_LSPCI_EXIT", std::to_string(exit_code)));
  // Left unset when hang is false, whereas the exit code is written even when it is 0.
  vars_.push_back(std::make_unique<ScopedEnv>(
      "FAKE_LSPCI_HANG", hang ? std::optional<std::string>("1") : std::nullopt));
}

std::string lspci_line(const std::string& vendor) {
  if (vendor == "nvidia") {
    return "01:00.0 \"VGA compatible controller\" \"NVIDIA Corporation\" \"GA106 [GeForce RTX "
           "3060]\" -ra1 "
           "-p00 \"\" \"\"\n";
  }
  if (vendor == "amd") {
    return "03:00.0 \"Display controller\" \"Advanced Micro Devices, Inc. [AMD/ATI]\" "
           "\"Navi 23 [Radeon RX 6600]\" -rc7 \"\" \"\"\n";
  }
  // Every other name, a misspelt one included, gets the Intel line.
  return "00:02.0 \"VGA compatible controller\" \"Intel Corporation\" "
         "\"CoffeeLake-S GT2 [UHD Graphics 630]\" -r02 -p00 \"\" \"\"\n";
}

namespace {

// A PCI device folder with its id files and, when driver is not empty, a driver link (and a
// module version when version is not empty), as the kernel lays them out.
fs::path make_pci_device(const std::string& root, const fs::path& device,
                         const std::string& vendor_id, const std::string& device_id,
                         const std::string& driver, const std::string& version) {
  fs::create_directories(device);
  if (!vendor_id.empty()) write_file((device / "vendor").string(), vendor_id + "\n");
  if (!device_id.empty()) write_file((device / "device").string(), device_id + "\n");
  if (!driver.empty()) {
    const fs::path drivers = fs::path(root) / "bus" / "pci" / "drivers" / driver;
    fs::create_directories(drivers);
    // The link stores the path as given, so root must be absolute for it to resolve. Several
    // devices may share a driver folder, but building the same device twice throws here because
    // the link already exists.
    fs::create_symlink(drivers, device / "driver");
    // The version belongs to the driver, not the device, so it is ignored when no driver is given.
    if (!version.empty()) {
      fs::create_directories(fs::path(root) / "module" / driver);
      write_file((fs::path(root) / "module" / driver / "version").string(), version + "\n");
    }
  }
  return device;
}

}  // namespace

void add_drm_card(const std::string& root, const std::string& card, const std::string& vendor_id,
                  const std::string& device_id, const std::string& driver,
                  const std::string& version) {
  // For card0 the files go to devices/pci-card0, and class/drm/card0/device links there.
  const fs::path device = make_pci_device(root, fs::path(root) / "devices" / ("pci-" + card),
                                          vendor_id, device_id, driver, version);
  const fs::path entry = fs::path(root) / "class" / "drm" / card;
  fs::create_directories(entry);
  fs::create_symlink(device, entry / "device");
}

void add_pci_driver(const std::string& root, const std::string& slot, const std::string& driver,
                    const std::string& version) {
  // The empty ids leave out the vendor and device files, so only the driver link and version can
  // be found.
  make_pci_device(root, fs::path(root) / "bus" / "pci" / "devices" / slot, "", "", driver, version);
}

DetectOptions fake_detect_options(const std::string& sysfs_root) {
  DetectOptions options;
  options.adapters.lspci = fake("fake_lspci_gpus.sh");
  options.adapters.sysfs_root = sysfs_root;
  options.adapters.limit = std::chrono::milliseconds(3000);
  options.listing_limit = std::chrono::milliseconds(3000);
  options.test_limit = std::chrono::milliseconds(3000);
  return options;
}

ToolPaths fake_tools() {
  ToolPaths tools;
  tools.ffmpeg = fake("fake_ffmpeg_hw.sh");
  tools.ffprobe = "/nonexistent/ffprobe";
  return tools;
}

std::vector<std::vector<std::string>> read_arglog(const std::string& path) {
  // One list is always open: "--" closes it and opens the next, and the last one is popped at the
  // end. The lines -v, error, --, -i, -- give {-v, error} and {-i}. A missing file gives no calls,
  // and arguments without a closing "--" are dropped.
  std::vector<std::vector<std::string>> calls(1);
  std::ifstream in(path);
  for (std::string line; std::getline(in, line);) {
    if (line == "--") {
      calls.emplace_back();
    } else {
      calls.back().push_back(line);
    }
  }
  calls.pop_back();
  return calls;
}

}  // namespace lm::testing
