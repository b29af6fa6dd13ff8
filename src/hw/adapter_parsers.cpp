/*
 * Turns the output of PowerShell, wmic and lspci into adapter entries, and finds an adapter's
 * vendor from its PCI id or its name. The parsers work line by line and skip lines that give no
 * name, so unexpected text yields fewer entries rather than an error. On Windows the PowerShell
 * result comes first, and wmic is run through a callback only when that gives no adapters. The
 * argument builders and the parsers depend on each other: a change to what a query prints needs
 * the same change in its parser.
 */
#include <array>

#include "core/text.h"
#include "hw/adapters.h"

namespace lm {
namespace {

// One vendor's identifier, its display label and the substrings that mark its adapters. Keywords
// must be lowercase, because classify_vendor lowers the name before it searches.
struct VendorKeywords {
  const char* vendor;
  const char* label;
  std::vector<std::string_view> keywords;
};

// The trailing blanks in "nvs ", "ati ", "rx " and "arc " keep them from matching inside
// longer words.
const std::array<VendorKeywords, 3>& vendor_table() {
  static const std::array<VendorKeywords, 3> table{{
      {"nvidia", "NVIDIA", {"nvidia", "geforce", "quadro", "rtx", "gtx", "tesla", "nvs "}},
      {"amd", "AMD", {"amd", "radeon", "ati ", "firepro", "vega", "rx "}},
      {"intel", "Intel", {"intel", "uhd graphics", "iris", "hd graphics", "arc ", "gma"}},
  }};
  return table;
}

// Also serves as the "no match" value that classify_adapter compares against.
const VendorInfo kUnknown{"unknown", "未知厂商"};

// One lspci -mm line as tokens: quoted fields (with \" and \\ escapes) and bare words.
struct LspciToken {
  std::string text;
  bool quoted = false;
};

// Splits at blanks outside quotes. An empty quoted field still becomes a token, so the fields
// after it keep their positions: 01:00.0 "VGA compatible controller" "" "X" gives four tokens, the
// third empty.
std::vector<LspciToken> tokenize_lspci(std::string_view line) {
  std::vector<LspciToken> tokens;
  std::size_t i = 0;
  while (i < line.size()) {
    if (line[i] == ' ' || line[i] == '\t') {
      ++i;
      continue;
    }
    LspciToken token;
    if (line[i] == '"') {
      token.quoted = true;
      ++i;
      while (i < line.size() && line[i] != '"') {
        // Steps over the backslash so that the next character is taken literally and \" does not
        // end the field. A backslash at the very end of the line is kept.
        if (line[i] == '\\' && i + 1 < line.size()) ++i;
        token.text += line[i++];
      }
      ++i;  // the closing quote (or past the end of a cut line)
    } else {
      while (i < line.size() && line[i] != ' ' && line[i] != '\t') token.text += line[i++];
    }
    tokens.push_back(std::move(token));
  }
  return tokens;
}

bool is_display_class(std::string_view cls) {
  for (std::string_view kind :
       {"VGA compatible controller", "3D controller", "Display controller"}) {
    // The second form takes a class with its numeric code, such as "3D controller [0302]"; the "
    // [" keeps longer class names out.
    if (cls == kind || cls.starts_with(std::string(kind) + " [")) return true;
  }
  return false;
}

}  // namespace

VendorInfo classify_vendor(std::string_view name) {
  const std::string lower = ascii_lower(name);
  // The first match wins, so table order decides for a name that holds keywords of two vendors.
  for (const auto& entry : vendor_table()) {
    for (std::string_view keyword : entry.keywords) {
      if (contains(lower, keyword)) return {entry.vendor, entry.label};
    }
  }
  return kUnknown;
}

VendorInfo classify_vendor_id(std::string_view vendor_id) {
  // Brings "0x10DE" and "10de" to the same form before the comparison.
  std::string id = ascii_lower(trim(vendor_id));
  if (id.starts_with("0x")) id.erase(0, 2);
  if (id == "10de") return {"nvidia", "NVIDIA"};
  if (id == "1002") return {"amd", "AMD"};
  if (id == "8086") return {"intel", "Intel"};
  return kUnknown;
}

VendorInfo classify_adapter(const AdapterEntry& entry) {
  if (!entry.vendor_id.empty()) {
    VendorInfo by_id = classify_vendor_id(entry.vendor_id);
    // An id outside the known three does not settle the matter; the name is tried next.
    if (by_id != kUnknown) return by_id;
  }
  return classify_vendor(entry.name);
}

std::vector<AdapterEntry> parse_powershell_adapters(std::string_view output) {
  std::vector<AdapterEntry> result;
  for (const std::string& raw : split(output, '\n')) {
    const std::string line = trim(raw);
    if (line.empty()) continue;
    const std::size_t bar = line.find('|');
    AdapterEntry entry;
    // Without a bar, npos makes substr take the whole line as the name, and the driver stays
    // empty.
    entry.name = trim(std::string_view(line).substr(0, bar));
    if (bar != std::string::npos) entry.driver = trim(std::string_view(line).substr(bar + 1));
    if (!entry.name.empty()) result.push_back(std::move(entry));
  }
  return result;
}

std::vector<AdapterEntry> parse_wmic_adapters(std::string_view output) {
  std::vector<AdapterEntry> result;
  const std::vector<std::string> lines = split(output, '\n');
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const std::vector<std::string> fields = split(trim(lines[i]), ',');
    // Blank lines split into a single empty field and drop out here.
    if (fields.size() < 3) continue;
    AdapterEntry entry;
    // The csv columns are node, driver version, name: wmic orders them alphabetically, not as the
    // query lists them.
    entry.name = trim(fields[2]);
    entry.driver = trim(fields[1]);
    if (!entry.name.empty()) result.push_back(std::move(entry));
  }
  return result;
}

// Prints one "name|driver" line for each adapter, the form parse_powershell_adapters splits at the
// bar.
std::vector<std::string> powershell_adapter_args() {
  return {"-NoProfile", "-NonInteractive", "-Command",
          "Get-CimInstance Win32_VideoController | ForEach-Object { "
          "\"$($_.Name)|$($_.DriverVersion)\" }"};
}

std::vector<std::string> wmic_adapter_args() {
  return {"win32_VideoController", "get", "name,driverversion", "/format:csv"};
}

AdapterList adapters_from_windows_queries(const Result<Captured>& powershell,
                                          const std::function<Result<Captured>()>& run_wmic) {
  AdapterList list;
  // The test for a missing result must stay first, as the others dereference it.
  const bool failed = !powershell || powershell->timed_out || powershell->exit_code != 0 ||
                      trim(powershell->out).empty();
  if (failed) {
    list.logs.push_back("PowerShell 查询显卡失败，尝试 wmic");
  } else {
    list.adapters = parse_powershell_adapters(powershell->out);
    list.logs.push_back("PowerShell 识别到 " + std::to_string(list.adapters.size()) +
                        " 个显示适配器");
  }
  // Empty after a failed query, but also after a successful one whose lines held no name.
  if (list.adapters.empty()) {
    // Whatever wmic's exit code, its output is read; a failed start or a time-out gives nothing.
    const Result<Captured> wmic = run_wmic();
    if (wmic && !wmic->timed_out) list.adapters = parse_wmic_adapters(wmic->out);
  }
  return list;
}

std::vector<AdapterEntry> parse_lspci_adapters(std::string_view output,
                                               std::vector<std::string>* slots) {
  std::vector<AdapterEntry> result;
  for (const std::string& raw : split(output, '\n')) {
    const std::vector<LspciToken> tokens = tokenize_lspci(trim(raw));
    // A device line starts with its bare slot, such as 01:00.0.
    if (tokens.empty() || tokens[0].quoted) continue;
    // After the slot: quoted class, vendor, device, subsystem fields; bare "-r01" style options.
    std::vector<std::string> fields;
    for (std::size_t i = 1; i < tokens.size(); ++i) {
      // Options are left out so that they do not shift the fields; a quoted text that starts with
      // "-" is still a field.
      if (!tokens[i].quoted && tokens[i].text.starts_with("-")) continue;
      fields.push_back(tokens[i].text);
    }
    if (fields.size() < 3 || !is_display_class(trim(fields[0]))) continue;
    const std::string vendor = trim(fields[1]);
    const std::string device = trim(fields[2]);
    AdapterEntry entry;
    entry.name = trim(vendor.empty() ? device : vendor + " " + device);
    if (entry.name.empty()) continue;
    // Added only after every check that can skip the line, so slots[i] belongs to result[i];
    // list_linux_gpus pairs them by index.
    if (slots) slots->push_back(tokens[0].text);
    result.push_back(std::move(entry));
  }
  return result;
}

}  // namespace lm
