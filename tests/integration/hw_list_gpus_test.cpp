// Listing display adapters on Linux: a fake lspci (no display adapter exists here) and fake
// /sys trees laid out as the kernel lays them out.
#include <gtest/gtest.h>

#include <filesystem>

#include "hw/adapters.h"
#include "platform/platform.h"
#include "hw/detect_options.h"
#include "support/hw_support.h"

namespace lm {
namespace {

using testing::FakeLspciEnv;
using Lines = std::vector<std::string>;

const std::string kLspciFailed = "lspci 查询显卡失败，尝试 /sys/class/drm";

class HwListGpus : public ::testing::Test {
 protected:
  AdapterList list() { return list_gpus(testing::fake_detect_options(sys_.path()).adapters); }

  // Two PCI cards and the things beside them that are not cards.
  void add_drm_tree() {
    // card1 is created before card0, yet card0 is expected first, so the listing cannot simply
    // follow creation order.
    testing::add_drm_card(sys_.path(), "card1", "0x10de", "0x2504", "nvidia", "535.104.05");
    testing::add_drm_card(sys_.path(), "card0", "0x8086", "0x3E92", "i915");  // in-tree: no version
    testing::add_drm_card(sys_.path(), "card2", "", "");                      // not PCI
    // Connectors and render nodes sit beside the cards in class/drm; taking either for a card
    // would add entries to the expected two.
    std::filesystem::create_directories(sys_.path() + "/class/drm/card0-HDMI-A-1");
    std::filesystem::create_directories(sys_.path() + "/class/drm/renderD128");
  }

  testing::TempDir sys_;
};

TEST_F(HwListGpus, LspciDisplayControllersWithDriverVersions) {
  testing::add_pci_driver(sys_.path(), "0000:01:00.0", "nvidia", "535.104.05");
  testing::add_pci_driver(sys_.path(), "0000:00:02.0", "i915", "");
  add_drm_tree();  // not consulted: lspci found adapters
  // The host bridge line has to be dropped: three lines go in and the log counts 2 adapters.
  FakeLspciEnv lspci(
      "00:00.0 \"Host bridge\" \"Intel Corporation\" \"Device 0d57\" -p00 \"\" \"\"\n" +
      testing::lspci_line("intel") + testing::lspci_line("nvidia"));
  const AdapterList got = list();
  EXPECT_EQ(got.logs, (Lines{"lspci 识别到 2 个显示适配器"}));
  // The third field stays empty for lspci entries; only the DRM path fills it with a vendor id.
  EXPECT_EQ(got.adapters, (std::vector<AdapterEntry>{
                              {"Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]", "", ""},
                              {"NVIDIA Corporation GA106 [GeForce RTX 3060]", "535.104.05", ""},
                          }));
}

TEST_F(HwListGpus, DrmCardsWhenLspciGivesNothing) {
  add_drm_tree();
  // Ids lose their 0x and become lower case, so 0x8086 with 0x3E92 gives "PCI 8086:3e92"; card2,
  // with blank ids, gives no entry.
  const std::vector<AdapterEntry> drm{{"PCI 8086:3e92", "", "8086"},
                                      {"PCI 10de:2504", "535.104.05", "10de"}};
  // With exit status 1 even a good adapter line is thrown away. A clean run without display
  // controllers logs a count of 0 instead of a failure, but also moves on to the DRM cards.
  const struct {
    const char* what;
    std::string output;
    int exit_code;
    bool hang;
    Lines logs;
  } cases[] = {
      {"exit 1", testing::lspci_line("nvidia"), 1, false, {kLspciFailed}},
      {"blank output", " \n\n", 0, false, {kLspciFailed}},
      {"hangs", "", 0, true, {kLspciFailed}},
      {"no display controller",
       "00:00.0 \"Host bridge\" \"Intel Corporation\" \"Device 0d57\"\n",
       0,
       false,
       {"lspci 识别到 0 个显示适配器"}},
  };
  for (const auto& c : cases) {
    FakeLspciEnv lspci(c.output, c.exit_code, c.hang);
    AdapterSources sources = testing::fake_detect_options(sys_.path()).adapters;
    // This limit ends the hanging case. It must still leave the other fakes time to finish, or the
    // last case would log a failure instead of its 0 count.
    sources.limit = std::chrono::milliseconds(400);
    const AdapterList got = list_gpus(sources);
    EXPECT_EQ(got.logs, c.logs) << c.what;
    EXPECT_EQ(got.adapters, drm) << c.what;
  }
}

TEST_F(HwListGpus, MissingLspciAndMissingDrmGiveNothing) {
  AdapterSources sources;
  sources.lspci = sys_.file("no-such-lspci");
  sources.sysfs_root = sys_.file("no-such-sys");
  const AdapterList got = list_gpus(sources);
  EXPECT_EQ(got.logs, (Lines{kLspciFailed}));
  EXPECT_TRUE(got.adapters.empty());
}

TEST_F(HwListGpus, DrmAdaptersAreClassifiedByVendorId) {
  testing::add_drm_card(sys_.path(), "card0", "0x1002", "0x73ff", "amdgpu", "");
  // card10 is created before card9 but expected after it, so cards are ordered by number and not
  // as text.
  testing::add_drm_card(sys_.path(), "card10", "0x10de", "0x2504");
  testing::add_drm_card(sys_.path(), "card9", "0x1af4", "0x1050");
  FakeLspciEnv lspci("", 1);
  Lines logs;
  const std::vector<GpuInfo> gpus = classify_adapters(list().adapters, logs);
  EXPECT_EQ(logs, (Lines{"显卡: PCI 1002:73ff [AMD]", "显卡: PCI 1af4:1050 [未知厂商]",
                         "显卡: PCI 10de:2504 [NVIDIA]"}));
  ASSERT_EQ(gpus.size(), 3u);
  EXPECT_EQ(gpus[0].vendor, "amd");
  EXPECT_EQ(gpus[1].vendor, "unknown");
  EXPECT_EQ(gpus[2].vendor, "nvidia");
  EXPECT_EQ(gpus[2].vendor_label, "NVIDIA");
}

// The Windows shell's queries, chosen by the platform's answer, with a fake "powershell" (no
// Windows shell exists here); wmic is asked only when PowerShell gives nothing.
TEST_F(HwListGpus, TheWindowsQueriesRunWhenThePlatformAsksForThem) {
  testing::TempDir bin;
  testing::write_file(bin.file("powershell"), "#!/bin/sh\necho 'NVIDIA GeForce RTX 4070|31.0.15.3713'\n");
  // $0 is the script's own path, so a call would leave wmic.asked beside it; its absence at the
  // end proves that wmic was not run.
  testing::write_file(bin.file("wmic"), "#!/bin/sh\ntouch \"$0.asked\"\n");
  for (const char* name : {"powershell", "wmic"})
    std::filesystem::permissions(bin.file(name), std::filesystem::perms::owner_all);
  AdapterSources sources = testing::fake_detect_options(sys_.path()).adapters;
  sources.query = platform::AdapterQuery::WindowsShell;
  sources.powershell = bin.file("powershell");
  sources.wmic = bin.file("wmic");
  const AdapterList listed = list_gpus(sources);
  ASSERT_EQ(listed.adapters.size(), 1u);
  EXPECT_EQ(listed.adapters[0].name, "NVIDIA GeForce RTX 4070");
  EXPECT_EQ(listed.adapters[0].driver, "31.0.15.3713");
  EXPECT_EQ(listed.logs, (Lines{"PowerShell 识别到 1 个显示适配器"}));
  EXPECT_FALSE(testing::exists(bin.file("wmic.asked")));
}

}  // namespace
}  // namespace lm
