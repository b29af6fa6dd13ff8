/*
 * Lists the machine's display adapters by running system tools and, on Linux, reading sysfs.
 * list_gpus chooses the path from sources.query. The Windows path supplies two queries and leaves
 * the fallback between them to adapters_from_windows_queries. The Linux path parses lspci, then
 * looks up each driver version in sysfs by PCI slot; when lspci yields no adapters it reads the
 * card directories instead. Program names, the time limit and the sysfs root all come from
 * AdapterSources.
 */
#include "hw/adapters.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/text.h"
#include "media/captured.h"
#include "media/runner.h"

namespace lm {
namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as empty, like a blank one. Trimming removes the newline that
// ends sysfs values.
std::string read_small_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::ostringstream text;
  text << in.rdbuf();
  return trim(text.str());
}

// The version of the kernel module behind a device's `driver` link; empty when either is
// missing (in-tree modules usually publish no version).
std::string driver_version(const std::string& sysfs_root, const fs::path& device) {
  std::error_code ec;
  const fs::path target = fs::read_symlink(device / "driver", ec);
  if (ec) return {};
  // Only the last part of the link target counts: a link ending in drivers/nvidia leads to
  // module/nvidia/version.
  const std::string module = target.filename().string();
  if (module.empty()) return {};
  return read_small_file(fs::path(sysfs_root) / "module" / module / "version");
}

std::string hex_id(const std::string& text) {
  std::string id = ascii_lower(text);
  if (id.starts_with("0x")) id.erase(0, 2);
  return id;
}

// "cardN" with N all digits: the devices themselves, not their connectors ("card0-HDMI-A-1").
std::optional<unsigned long> card_number(const std::string& name) {
  // Length 4 is "card" with no number.
  if (!name.starts_with("card") || name.size() == 4) return std::nullopt;
  const auto n = parse_u64(std::string_view(name).substr(4));
  // parse_u64 accepts a leading "+", so "card+1" has to be refused here.
  if (!n || name[4] == '+') return std::nullopt;
  return static_cast<unsigned long>(*n);
}

// lspci leaves out the PCI domain when the machine has only domain 0.
std::string full_slot(const std::string& slot) {
  // One colon means no domain: "01:00.0" becomes "0000:01:00.0", the form sysfs uses for its
  // device directories.
  return std::count(slot.begin(), slot.end(), ':') == 1 ? "0000:" + slot : slot;
}

}  // namespace

std::vector<AdapterEntry> read_drm_adapters(const std::string& sysfs_root) {
  std::vector<std::pair<unsigned long, fs::path>> cards;
  std::error_code ec;
  // With the error code, a missing directory ends the loop and gives an empty list instead of an
  // exception.
  for (fs::directory_iterator it(fs::path(sysfs_root) / "class" / "drm", ec), end; !ec && it != end;
       it.increment(ec)) {
    if (auto n = card_number(it->path().filename().string())) cards.emplace_back(*n, it->path());
  }
  // Directory order is unspecified. Sorting by number puts card2 before card10, which sorting by
  // name would not.
  std::sort(cards.begin(), cards.end());

  std::vector<AdapterEntry> result;
  for (const auto& [number, card] : cards) {
    const fs::path device = card / "device";
    const std::string vendor = hex_id(read_small_file(device / "vendor"));
    if (vendor.empty()) continue;  // not a PCI device (e.g. a virtual display)
    AdapterEntry entry;
    entry.name = "PCI " + vendor + ":" + hex_id(read_small_file(device / "device"));
    entry.driver = driver_version(sysfs_root, device);
    // The name holds only hex ids, so classify_adapter needs this field to find the vendor.
    entry.vendor_id = vendor;
    result.push_back(std::move(entry));
  }
  return result;
}

namespace {

AdapterList list_windows_gpus(const AdapterSources& sources) {
  const auto query = [&](const std::string& program, std::vector<std::string> args) {
    Command command = hidden_command(program);
    command.args = std::move(args);
    return run_captured(command, sources.limit);
  };
  // PowerShell runs at once, as an argument; wmic is wrapped in a lambda and runs only if called.
  // That call happens before this function returns, so the captured references stay valid.
  return adapters_from_windows_queries(query(sources.powershell, powershell_adapter_args()),
                                       [&] { return query(sources.wmic, wmic_adapter_args()); });
}

AdapterList list_linux_gpus(const AdapterSources& sources) {
  AdapterList list;
  Command command = hidden_command(sources.lspci);
  command.args = {"-mm"};
  const Result<Captured> run = run_captured(command, sources.limit);
  const bool failed = !run || run->timed_out || run->exit_code != 0 || trim(run->out).empty();
  if (failed) {
    list.logs.push_back("lspci 查询显卡失败，尝试 /sys/class/drm");
  } else {
    std::vector<std::string> slots;
    list.adapters = parse_lspci_adapters(run->out, &slots);
    for (std::size_t i = 0; i < list.adapters.size(); ++i) {
      const fs::path device =
          fs::path(sources.sysfs_root) / "bus" / "pci" / "devices" / full_slot(slots[i]);
      // The lspci entries carry no driver version, so it is read through the device's sysfs
      // directory; it stays empty when the module publishes none.
      list.adapters[i].driver = driver_version(sources.sysfs_root, device);
    }
    list.logs.push_back("lspci 识别到 " + std::to_string(list.adapters.size()) + " 个显示适配器");
  }
  // Also reached when lspci succeeded but listed no display device.
  if (list.adapters.empty()) list.adapters = read_drm_adapters(sources.sysfs_root);
  return list;
}

}  // namespace

AdapterList list_gpus(const AdapterSources& sources) {
  return sources.query == platform::AdapterQuery::WindowsShell ? list_windows_gpus(sources)
                                                               : list_linux_gpus(sources);
}

}  // namespace lm
