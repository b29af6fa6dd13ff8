/*
 * Feeds fixed names and captured tool output to the display adapter code, so no tool is started
 * and no graphics card is needed. Text from PowerShell, wmic or lspci is parsed into AdapterEntry
 * values holding a name, a driver version and a PCI vendor id. The classifiers turn an id or a
 * name into a vendor. On Windows the two queries form a chain in which wmic is asked only when
 * PowerShell yields no adapter.
 */
#include <gtest/gtest.h>

#include "hw/adapters.h"

namespace lm {
namespace {

struct VendorCase {
  const char* name;
  const char* vendor;
  const char* label;
};

// Keywords match in any letter case and anywhere in the name. Short ones need the blank after
// them: "Acme RX 100" is AMD while "Acme RX100" is unknown, and "Acme Arcade" does not pass for an
// Arc card. Without that blank, ordinary words would be taken for a vendor.
TEST(HwClassifyVendor, KeywordsInOrderWithTheirTrailingBlanks) {
  const VendorCase cases[] = {
      {"NVIDIA GeForce RTX 3060", "nvidia", "NVIDIA"},
      {"AMD Radeon(TM) Graphics", "amd", "AMD"},
      {"Intel(R) UHD Graphics 630", "intel", "Intel"},
      {"Microsoft Basic Display Adapter", "unknown", "未知厂商"},
      {"", "unknown", "未知厂商"},
      {"GEFORCE GTX 1050", "nvidia", "NVIDIA"},
      {"Acme NVS 310", "nvidia", "NVIDIA"},
      {"Acme Graphics NVS", "unknown", "未知厂商"},  // "nvs" at the end has no blank after it
      {"Radeon RX 580", "amd", "AMD"},
      {"Acme RX 100", "amd", "AMD"},
      {"Acme RX100", "unknown", "未知厂商"},
      {"ATI Technologies Inc", "amd", "AMD"},
      {"Acme Corporation Adapter", "unknown", "未知厂商"},  // "ati" inside a word
      {"Acme Vega 8", "amd", "AMD"},
      {"Acme FirePro W5100", "amd", "AMD"},
      {"Intel Arc A770", "intel", "Intel"},
      {"Acme Arcade", "unknown", "未知厂商"},
      {"Acme Iris Xe", "intel", "Intel"},
      {"Acme HD Graphics 4000", "intel", "Intel"},
      {"Acme GMA 950", "intel", "Intel"},
      // NVIDIA is tested before AMD, AMD before Intel, whatever the order inside the name.
      {"Intel and NVIDIA hybrid", "nvidia", "NVIDIA"},
      {"Intel Radeon hybrid", "amd", "AMD"},
      {"Tesla T4", "nvidia", "NVIDIA"},
  };
  for (const VendorCase& c : cases) {
    // A name with no keyword, even an empty one, still gives a filled result with its own label,
    // so the caller has no special case to handle.
    const VendorInfo got = classify_vendor(c.name);
    EXPECT_EQ(got.vendor, c.vendor) << c.name;
    EXPECT_EQ(got.label, c.label) << c.name;
  }
}

// The id is accepted in either letter case and with or without 0x, so 0x10DE and 10de both mean
// nvidia.
TEST(HwClassifyVendor, PciVendorIdDecidesBeforeKeywords) {
  const struct {
    AdapterEntry entry;
    const char* vendor;
  } cases[] = {
      {{"PCI 10de:2504", "", "10de"}, "nvidia"},
      {{"PCI 1002:73bf", "", "1002"}, "amd"},
      {{"PCI 8086:3e92", "", "8086"}, "intel"},
      {{"PCI 10DE:2504", "", "0x10DE"}, "nvidia"},
      {{"PCI 1af4:1050", "", "1af4"}, "unknown"},
      {{"Radeon by id", "", "10de"}, "nvidia"},      // the id wins over a keyword
      {{"GeForce by name", "", "1af4"}, "nvidia"},   // an unknown id leaves the keywords
      {{"Intel(R) UHD Graphics", "", ""}, "intel"},  // no id: keywords only
  };
  for (const auto& c : cases) EXPECT_EQ(classify_adapter(c.entry).vendor, c.vendor) << c.entry.name;
}

// A line splits at its first bar only: "Acme | 1.2 | extra part" gives the driver "1.2 | extra
// part". Without a bar the whole line is the name and the driver stays empty. A line without a
// name is dropped even if it has a driver. Trimming covers U+3000 and the no-break space too.
TEST(HwWindowsAdapters, PowerShellLines) {
  const struct {
    const char* output;
    std::vector<AdapterEntry> expected;
  } cases[] = {
      {"NVIDIA GeForce RTX 3060|31.0.15.3623\r\n",
       {{"NVIDIA GeForce RTX 3060", "31.0.15.3623", ""}}},
      {"  Acme  | 1.2 | extra part \r\n", {{"Acme", "1.2 | extra part", ""}}},
      {"Intel(R) UHD Graphics 630\r\n", {{"Intel(R) UHD Graphics 630", "", ""}}},
      {"A|1\r\n\r\n   \r\nB|\r\n", {{"A", "1", ""}, {"B", "", ""}}},
      {"|1.0\r\n|2.0\r\n", {}},
      {"\r\n  \r\n", {}},
      {"\u3000Acme\u3000|\u00a07\u00a0\n", {{"Acme", "7", ""}}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_powershell_adapters(c.output), c.expected) << c.output;
}

// Columns are taken by position: node, driver, name. A row with fewer than three fields or a blank
// name is dropped, while an empty driver is fine. Fields after the third are ignored, so
// "PC,,Acme,extra" gives just Acme.
TEST(HwWindowsAdapters, WmicCsv) {
  const struct {
    const char* output;
    std::vector<AdapterEntry> expected;
  } cases[] = {
      {"Node,DriverVersion,Name\r\nPC,31.0.15.3623,NVIDIA GeForce RTX "
       "3060\r\nPC,27.20.100.8681,Intel(R) UHD "
       "Graphics 630\r\n",
       {{"NVIDIA GeForce RTX 3060", "31.0.15.3623", ""},
        {"Intel(R) UHD Graphics 630", "27.20.100.8681", ""}}},
      // The first line is skipped whatever it holds.
      {"PC,1,Skipped Adapter\r\nPC, 2 , Kept \r\n", {{"Kept", "2", ""}}},
      {"header\r\nPC,1\r\nPC,1,\r\nPC,1,  \r\n\r\n", {}},
      {"header\r\nPC,,Acme,extra\r\n", {{"Acme", "", ""}}},
      {"", {}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_wmic_adapters(c.output), c.expected) << c.output;
}

// Builds the outcome of a process that did start; the defaults describe a normal exit with code 0.
// A time-out is passed as no exit code together with the flag. A process that could not start is a
// fail(...) instead.
Result<Captured> ran(std::string out, std::optional<int> code = 0, bool timed_out = false) {
  Captured captured;
  captured.out = std::move(out);
  captured.exit_code = code;
  captured.timed_out = timed_out;
  return captured;
}

// PowerShell's answer is read only if it started, ended in time with code 0 and printed more than
// blanks. The time-out and exit 1 rows hold a perfectly good adapter line that must still be
// thrown away. Nameless lines count as an answer with 0 adapters, which changes the log line but
// leads to wmic all the same. For wmic the exit code does not matter: code 5 with usable text is
// accepted, a time-out is not.
TEST(HwWindowsAdapters, QueryOutcomesAndTheirLogLines) {
  const std::string wmic_text = "Node,DriverVersion,Name\r\nPC,9.9,Acme Wmic GPU\r\n";
  const std::string failed = "PowerShell 查询显卡失败，尝试 wmic";
  const struct {
    const char* what;
    Result<Captured> powershell;
    Result<Captured> wmic;
    std::vector<std::string> names;
    std::vector<std::string> logs;
    bool wmic_asked;
  } cases[] = {
      {"ok",
       ran("Acme PS GPU|1.0\r\n"),
       ran(wmic_text),
       {"Acme PS GPU"},
       {"PowerShell 识别到 1 个显示适配器"},
       false},
      {"cannot start", fail("No such file"), ran(wmic_text), {"Acme Wmic GPU"}, {failed}, true},
      {"time-out",
       ran("Acme PS GPU|1\r\n", std::nullopt, true),
       ran(wmic_text),
       {"Acme Wmic GPU"},
       {failed},
       true},
      {"exit 1", ran("Acme PS GPU|1\r\n", 1), ran(wmic_text), {"Acme Wmic GPU"}, {failed}, true},
      {"blank output", ran(" \r\n\r\n"), ran(wmic_text), {"Acme Wmic GPU"}, {failed}, true},
      {"nameless lines",
       ran("|1\r\n|2\r\n"),
       ran(wmic_text),
       {"Acme Wmic GPU"},
       {"PowerShell 识别到 0 个显示适配器"},
       true},
      {"wmic exit code ignored", ran(""), ran(wmic_text, 5), {"Acme Wmic GPU"}, {failed}, true},
      {"wmic cannot start", ran(""), fail("No such file"), {}, {failed}, true},
      {"wmic time-out", ran(""), ran(wmic_text, std::nullopt, true), {}, {failed}, true},
  };
  for (const auto& c : cases) {
    bool asked = false;
    // The second query is passed as a function so that it costs nothing when PowerShell has
    // answered; the flag records whether it was called.
    const AdapterList list = adapters_from_windows_queries(c.powershell, [&] {
      asked = true;
      return c.wmic;
    });
    std::vector<std::string> names;
    for (const AdapterEntry& a : list.adapters) names.push_back(a.name);
    EXPECT_EQ(names, c.names) << c.what;
    // Each row expects a single log line, about PowerShell. The outcome of wmic adds none, so when
    // both fail the list is empty with just that line.
    EXPECT_EQ(list.logs, c.logs) << c.what;
    EXPECT_EQ(asked, c.wmic_asked) << c.what;
  }
}

TEST(HwWindowsAdapters, QueryArguments) {
  const std::vector<std::string> ps = powershell_adapter_args();
  // The indexing below needs all four elements, so a wrong count must end the test.
  ASSERT_EQ(ps.size(), 4u);
  EXPECT_EQ(ps[0], "-NoProfile");
  EXPECT_EQ(ps[1], "-NonInteractive");
  EXPECT_EQ(ps[2], "-Command");
  // The whole command travels as one argument. Its length and its two double quotes are fixed
  // here, so an edit to the command text has to update these numbers.
  EXPECT_EQ(ps[3].size(), 91u);
  EXPECT_EQ(std::count(ps[3].begin(), ps[3].end(), '"'), 2);
  EXPECT_EQ(wmic_adapter_args(), (std::vector<std::string>{"win32_VideoController", "get",
                                                           "name,driverversion", "/format:csv"}));
}

// The class must match exactly once a bracketed code such as [0300] is taken off, so "VGA
// compatible controllers" is dropped. The name is vendor and device joined by a blank; an empty
// vendor leaves "Only Device" with no blank in front. If both are blank the line is skipped. A
// backslash before a quote keeps it from ending the field.
TEST(HwLinuxAdapters, LspciKeepsDisplayControllersOnly) {
  const std::string output =
      "00:00.0 \"Host bridge\" \"Intel Corporation\" \"Device 0d57\" -p00 \"\" \"\"\n"
      "00:02.0 \"VGA compatible controller\" \"Intel Corporation\" \"CoffeeLake-S GT2 [UHD "
      "Graphics 630]\" "
      "-r02 -p00 \"Dell\" \"Device 0869\"\n"
      "00:03.0 \"Ethernet controller\" \"Red Hat, Inc.\" \"Virtio 1.0 network device\" -r01 -p00 "
      "\"Red Hat, "
      "Inc.\" \"Virtio 1.0 network device\"\n"
      "0000:01:00.0 \"3D controller\" \"NVIDIA Corporation\" \"GA107M [GeForce RTX 3050 Mobile]\" "
      "-ra1 -p00 "
      "\"Lenovo\" \"Device 3a58\"\n"
      "05:00.0 \"Display controller\" \"Advanced Micro Devices, Inc. [AMD/ATI]\" \"Renoir\" -rc6 "
      "\"\" \"\"\n"
      "06:00.0 \"VGA compatible controller [0300]\" \"\" \"Only Device\"\n"
      "07:00.0 \"VGA compatible controller\" \"  \" \"  \"\n"
      "08:00.0 \"VGA compatible controller\" \"Acme \\\"Q\\\" Ltd\" \"X1\"\n"
      "09:00.0 \"VGA compatible controllers\" \"Not\" \"Kept\"\n"
      "\n"
      "garbage\n";
  // Slots run parallel to the result: slots[i] belongs to got[i]. The nameless device at 07:00.0
  // appears in neither, which keeps the indexes in step.
  std::vector<std::string> slots;
  const std::vector<AdapterEntry> got = parse_lspci_adapters(output, &slots);
  const std::vector<AdapterEntry> expected{
      {"Intel Corporation CoffeeLake-S GT2 [UHD Graphics 630]", "", ""},
      {"NVIDIA Corporation GA107M [GeForce RTX 3050 Mobile]", "", ""},
      {"Advanced Micro Devices, Inc. [AMD/ATI] Renoir", "", ""},
      {"Only Device", "", ""},
      {"Acme \"Q\" Ltd X1", "", ""},
  };
  EXPECT_EQ(got, expected);
  EXPECT_EQ(slots,
            (std::vector<std::string>{"00:02.0", "0000:01:00.0", "05:00.0", "06:00.0", "08:00.0"}));
  // The parser leaves the vendor id empty, so the joined name must be enough. "Intel Corporation"
  // contains "ati", and AMD is tested before Intel, so a match inside the word would give amd
  // here.
  EXPECT_EQ(classify_vendor(got[0].name).vendor, "intel");
  EXPECT_EQ(classify_vendor(got[1].name).vendor, "nvidia");
  EXPECT_EQ(classify_vendor(got[2].name).vendor, "amd");
}

}  // namespace
}  // namespace lm
