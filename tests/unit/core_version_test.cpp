// The version a program file carries, as a self-update reads it from a signed package, and the
// order of versions.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "core/version.h"
#include "platform/platform.h"
#include "support/testing.h"

namespace lm {
namespace {

// Parts compare as numbers, so 7.10.0 is later than 7.9.0 although it sorts before it as text.
// Missing parts count as zero, which makes 7.7 and 7.7.0 equal and neither one later. A malformed
// version on either side gives false: a leading v, an empty text or part, a letter, or five parts.
TEST(CoreVersion, LaterVersionComparesWholeNumbersPartByPart) {
  struct Case {
    const char* a;
    const char* b;
    bool later;
  };
  const Case cases[] = {
      {"7.10.0", "7.9.0", true}, {"7.7.1", "7.7", true},  {"8", "7.99.99", true},  {"7.7.0", "7.7", false},
      {"7.7", "7.7.0", false},   {"7.6.9", "7.7.0", false}, {"v7.8", "7.7", false}, {"7.8", "", false},
      {"7..8", "7.7", false},    {"7.8.x", "7.7", false},   {"1.2.3.4.5", "1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(later_version(c.a, c.b), c.later) << c.a << " after " << c.b;
}

TEST(CoreVersion, AProgramFileCarriesItsVersion) {
  // This very test program was linked with the stamp, as lumerra is.
  const auto self = platform::executable_path();
  ASSERT_TRUE(self);
  EXPECT_EQ(stamped_version(*self), std::optional<std::string>(LUMERRA_VERSION));

  testing::TempDir dir;
  // An empty version leaves the fixed text that stands before every version, up to the first NUL.
  const std::string head = version_stamp("").substr(0, version_stamp("").find('\0'));
  struct Case {
    std::string what, bytes;
    std::optional<std::string> version;
  };
  // The filler ends 20 bytes short of 1 MiB, so a longer stamp is split between two blocks. A head
  // with no version must not end the search, and a version needs an end to count.
  const Case cases[] = {
      {"across the first block's end", std::string((1 << 20) - 20, 'x') + version_stamp("12.3.4"), "12.3.4"},
      {"the head alone, then a stamp", head + std::string(80, '\0') + "MZ" + version_stamp("7.8"), "7.8"},
      {"a head before other text", head + "abc" + std::string(64, '\0'), std::nullopt},
      {"a version that runs on without an end", head + std::string(60, '7'), std::nullopt},
      {"no stamp at all", std::string(5000, 'y'), std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing::write_file(dir.file("program"), c.bytes);
    EXPECT_EQ(stamped_version(dir.file("program")), c.version);
  }
  // A missing file gives the same answer as a file without a stamp.
  EXPECT_EQ(stamped_version(dir.file("missing")), std::nullopt);
}

}  // namespace
}  // namespace lm
