// Pure rules of the download client and the self-update: address parsing, versioned names,
// short versions, progress texts, package kinds.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "net/download.h"
#include "net/package.h"
#include "net/update_names.h"
#include "support/testing.h"

namespace lm {
namespace {

// A port of -1 selects the error check; the expected host, path and secure flag are then not
// looked at.
struct UrlCase {
  std::string text;
  std::string host;
  int port;  // -1: error expected
  std::string path;
  bool secure;
  std::string error;
};

TEST(NetUrl, ParsesAsWritten) {
  // A port that is empty, not a number or too large does not refuse the address but falls back to
  // the scheme's default, so 99999 on http becomes 80. The scheme is matched in any case, while
  // the host keeps its spelling, and a missing path becomes "/". A text without a scheme and one
  // with an unsupported scheme get different messages.
  const UrlCase cases[] = {
      {"http://example.com/a/b?x=1", "example.com", 80, "/a/b?x=1", false, ""},
      {"  HTTPS://Example.com  ", "Example.com", 443, "/", true, ""},
      {"https://h:8443/p", "h", 8443, "/p", true, ""},
      {"http://h:+81/", "h", 81, "/", false, ""},
      {"http://h:99999/x", "h", 80, "/x", false, ""},
      {"http://h:/x", "h", 80, "/x", false, ""},
      {"http://h:abc/x", "h", 80, "/x", false, ""},
      {"http://h:65535", "h", 65535, "/", false, ""},
      {"http://user@h:1:2/x", "user@h:1", 2, "/x", false, ""},  // last ":" splits
      {"http://[::1]:8080/v", "[::1]", 8080, "/v", false, ""},
      {"ftp://h/x", "", -1, "", false, "下载地址只支持 http/https"},
      {"h/x", "", -1, "", false, "下载地址格式不对"},
      {"", "", -1, "", false, "下载地址格式不对"},
      {"http:///x", "", -1, "", false, "下载地址里没有主机名"},
      {"https://:443/x", "", -1, "", false, "下载地址里没有主机名"},
  };
  for (const UrlCase& c : cases) {
    SCOPED_TRACE(c.text);
    const auto parsed = parse_download_url(c.text);
    if (c.port < 0) {
      ASSERT_FALSE(parsed.has_value());
      EXPECT_EQ(parsed.error().text, c.error);
      continue;
    }
    ASSERT_TRUE(parsed.has_value()) << parsed.error().text;
    EXPECT_EQ(parsed->host, c.host);
    EXPECT_EQ(parsed->port, c.port);
    EXPECT_EQ(parsed->path, c.path);
    EXPECT_EQ(parsed->secure, c.secure);
  }
}

TEST(NetUpdateNames, VersionFromName) {
  struct Case {
    std::string name, prefix, suffix;
    std::optional<std::int64_t> version;
  };
  // The version is major times 1000 plus minor, so 7.10 gives 7010 and ranks above 7.9 with 7009,
  // which reading them as decimals would reverse. In the lenient form an unreadable minor counts
  // as 0, so "8.x" gives 8000, and a sign is accepted: "-2.1" gives -2000 + 1 = -1999. A major too
  // large for the number type yields no version.
  const Case cases[] = {
      // No suffix: exactly prefix + digits + "." + digits.
      {"ruredi7.8", "ruredi", "", 7008},
      {"ruredi7.10", "ruredi", "", 7010},
      {"ruredi7.9", "ruredi", "", 7009},
      {"ruredi8", "ruredi", "", std::nullopt},
      {"ruredi7.8.bak", "ruredi", "", std::nullopt},
      {"ruredi7.8.ab12", "ruredi", "", std::nullopt},
      {"ruredi7.", "ruredi", "", std::nullopt},
      {"ruredi.8", "ruredi", "", std::nullopt},
      {"ruredi+7.8", "ruredi", "", std::nullopt},
      {"ruredi", "ruredi", "", std::nullopt},
      {"other7.8", "ruredi", "", std::nullopt},
      {"ruredi99999999999999999999.1", "ruredi", "", std::nullopt},
      // With a suffix the version part is read leniently.
      {"ruredi8.exe", "ruredi", ".exe", 8000},
      {"ruredi8.x.exe", "ruredi", ".exe", 8000},
      {"ruredi7.10.EXE", "ruredi", ".exe", 7010},
      {"ruredi 7 . 3 .exe", "ruredi", ".exe", 7003},
      {"ruredi-2.1.exe", "ruredi", ".exe", -1999},
      {"ruredi.exe", "ruredi", ".exe", std::nullopt},
      {"rurediv7.exe", "ruredi", ".exe", std::nullopt},
      {"ruredi7.8", "ruredi", ".exe", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " / " + c.suffix);
    EXPECT_EQ(version_from_name(c.name, c.prefix, c.suffix), c.version);
  }
  // The build's own form on this platform.
  EXPECT_EQ(version_from_name(versioned_name("7.10")), 7010);
}

TEST(NetDownload, ProgressText) {
  // One MB is 1048576 bytes, shown with one decimal, so 524288 bytes read as 0.5.
  EXPECT_EQ(download_progress_text("正在下载组件：", 1048576, true, 3 * 1048576),
            "正在下载组件：1.0 / 3.0 MB");
  EXPECT_EQ(download_progress_text("正在下载升级包：", 524288, false, 0), "正在下载升级包：0.5 MB");
  // A total of 0 is left out even when the flag says it is known; only the 1.5 MB received so far
  // is shown.
  EXPECT_EQ(download_progress_text("x", 1572864, true, 0), "x1.5 MB");
}

TEST(NetPackage, KindFromFirstBytes) {
  testing::TempDir dir;
  // The first literal is split after \x7f because the E of ELF is itself a hex digit and would be
  // taken into the escape. A signature must be complete: three bytes of the 7z mark are not
  // enough.
  const std::pair<std::string, ArchiveKind> cases[] = {
      {std::string("\x7f"
                   "ELF\x02\x01",
                   6),
       ArchiveKind::Executable},
      {std::string("7z\xbc\xaf\x27\x1c\x00\x04", 8), ArchiveKind::SevenZip},
      {"PK\x03\x04rest", ArchiveKind::Zip},
      {"MZ\x90\x00", ArchiveKind::Unrecognised},
      {"7z\xbc", ArchiveKind::Unrecognised},
      {"", ArchiveKind::Unrecognised},
  };
  int i = 0;
  for (const auto& [bytes, kind] : cases) {
    const std::string path = dir.file("f" + std::to_string(i++));
    testing::write_file(path, bytes);
    EXPECT_EQ(package_kind(path), kind) << i;
  }
  // A file that cannot be found is an ordinary answer here, not an error the caller has to handle.
  EXPECT_EQ(package_kind(dir.file("missing")), ArchiveKind::Unrecognised);
  EXPECT_FALSE(has_program_magic(dir.file("missing")));
}

}  // namespace
}  // namespace lm
