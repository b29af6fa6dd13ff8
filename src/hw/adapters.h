#pragma once
// Display adapters: what the operating system reports, and which maker each one is.
// Both systems' queries run here, chosen by the platform's answer; their output parsers are
// pure functions so both sides read adapters the same way.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "media/captured.h"
#include "platform/platform.h"

namespace lm {

// One listed adapter before classification.
struct AdapterEntry {
  std::string name;
  std::string driver;
  // Lower-case hex PCI vendor id when the source knows it ("10de"); empty otherwise. When
  // present it decides the vendor before any keyword is looked at.
  std::string vendor_id;

  bool operator==(const AdapterEntry&) const = default;
};

struct AdapterList {
  std::vector<AdapterEntry> adapters;
  std::vector<std::string> logs;
};

struct VendorInfo {
  std::string vendor;  // "nvidia", "amd", "intel", "unknown"
  std::string label;   // "NVIDIA", "AMD", "Intel", "未知厂商"

  bool operator==(const VendorInfo&) const = default;
};

// Keywords matched as substrings of the lower-cased name, NVIDIA first, then AMD, then Intel.
VendorInfo classify_vendor(std::string_view name);
// 10de, 1002, 8086 (case-insensitive, an "0x" prefix allowed); unknown for anything else.
VendorInfo classify_vendor_id(std::string_view vendor_id);
// The vendor id when one is known and recognised, else the keywords.
VendorInfo classify_adapter(const AdapterEntry& entry);

// Windows, first way: "name|driver" lines (split at the first "|"; nameless lines dropped).
std::vector<AdapterEntry> parse_powershell_adapters(std::string_view output);
// Windows, second way: CSV with a header line; name in the third field, driver in the second.
std::vector<AdapterEntry> parse_wmic_adapters(std::string_view output);
// The Windows queries' argument lists (programs "powershell" and "wmic").
std::vector<std::string> powershell_adapter_args();
std::vector<std::string> wmic_adapter_args();
// The Windows listing from the queries' outcomes: the PowerShell result decides whether wmic
// is asked (run_wmic is called only then). Logs "PowerShell 查询显卡失败，尝试 wmic" or
// "PowerShell 识别到 N 个显示适配器"; wmic adds no line.
AdapterList adapters_from_windows_queries(const Result<Captured>& powershell,
                                          const std::function<Result<Captured>()>& run_wmic);

// Linux, first way: `lspci -mm` lines; only VGA, 3D and display controllers are kept, named
// vendor + " " + device. `slot` of each kept line is returned through slots (same order).
std::vector<AdapterEntry> parse_lspci_adapters(std::string_view output,
                                               std::vector<std::string>* slots = nullptr);

// Which queries list the adapters (the platform's own by default) and where the Linux
// listing looks. Tests point these at fakes.
struct AdapterSources {
  platform::AdapterQuery query = platform::adapter_query();
  // Full paths in the system folder: a bare name would walk PATH (and wmic, missing from
  // current Windows, would walk all of it).
  std::string powershell = platform::system_program("WindowsPowerShell\\v1.0\\powershell.exe");
  std::string wmic = platform::system_program("wbem\\WMIC.exe");
  std::string lspci = "lspci";
  std::string sysfs_root = "/sys";
  std::chrono::milliseconds limit{20000};
};

// By sources.query: PowerShell, then wmic (adapters_from_windows_queries); or lspci first and
// /sys/class/drm when lspci gave nothing. Never fails: problems become log lines
// ("lspci 查询显卡失败，尝试 /sys/class/drm", "lspci 识别到 N 个显示适配器").
AdapterList list_gpus(const AdapterSources& sources = {});

// Linux, second way: every <root>/class/drm/cardN/device with a PCI vendor id, named
// "PCI " + vendor id + ":" + device id. Missing folders give an empty list.
std::vector<AdapterEntry> read_drm_adapters(const std::string& sysfs_root);

}  // namespace lm
