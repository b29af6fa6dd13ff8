// The rules of the tool search that need no files: cleaning the stored folder value and the
// order of the candidate folders.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "media/tool_search.h"

namespace lm {
namespace {

TEST(MediaToolSearch, CleansTheStoredFolderValue) {
  struct Case {
    std::string raw;
    std::optional<std::string> expected;
  };
  // Zero bytes, quotes and blanks are stripped from both ends in any mixture, but the space inside
  // "my tools" stays. Explicit lengths keep the zero bytes in the literals. A value of 32768 bytes
  // is refused whole, not cut to 32767.
  const std::vector<Case> cases = {
      {"/opt/ff/bin", "/opt/ff/bin"},
      {std::string("/opt/ff\0\0", 9), "/opt/ff"},
      {std::string("\0  \"/opt/my tools\"  \0", 21), "/opt/my tools"},
      {"\"\"  /opt/ff \"", "/opt/ff"},
      {"\xe3\x80\x80/opt/ff\xc2\xa0", "/opt/ff"},  // ideographic and no-break spaces
      {"  \"  \"  ", std::nullopt},
      {std::string("\0", 1), std::nullopt},
      {"", std::nullopt},
      {std::string(32767, 'a'), std::string(32767, 'a')},
      {std::string(32768, 'a'), std::nullopt},
  };
  for (const Case& c : cases) {
    // Only the first 40 bytes are shown, so the very long values do not flood a failure message.
    SCOPED_TRACE(c.raw.substr(0, 40));
    EXPECT_EQ(clean_tool_folder_value(c.raw), c.expected);
  }
}

TEST(MediaToolSearch, CandidateOrder) {
  struct Case {
    std::string name;
    ToolPlaces places;
    std::vector<std::string> expected;
  };
  // Each program folder level gives its bin and then itself, climbing towards the root for at most
  // seven levels, so the eight-level path stops at /a/b. The registry folder is cleaned and tried
  // as it stands, without a bin. The working folder adds its bin, itself and its parent's bin. A
  // folder already listed is not repeated, which is why a working folder of "/" adds nothing after
  // /x.
  const std::vector<Case> cases = {
      {"program folder, then registry, then working folder",
       {std::nullopt, "/opt/app/tool", "\"/srv/ff\"", "/home/u/work", std::nullopt},
       {"/opt/app/tool/bin", "/opt/app/tool", "/opt/app/bin", "/opt/app", "/opt/bin", "/opt",
        "/bin", "/", "/srv/ff", "/home/u/work/bin", "/home/u/work", "/home/u/bin"}},
      {"at most seven levels",
       {std::nullopt, "/a/b/c/d/e/f/g/h", std::nullopt, std::nullopt, std::nullopt},
       {"/a/b/c/d/e/f/g/h/bin", "/a/b/c/d/e/f/g/h", "/a/b/c/d/e/f/g/bin", "/a/b/c/d/e/f/g",
        "/a/b/c/d/e/f/bin", "/a/b/c/d/e/f", "/a/b/c/d/e/bin", "/a/b/c/d/e", "/a/b/c/d/bin",
        "/a/b/c/d", "/a/b/c/bin", "/a/b/c", "/a/b/bin", "/a/b"}},
      {"program folder unknown",
       {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt},
       {"./bin", "."}},
      {"working folder is the program folder: tried once",
       {std::nullopt, "/opt/app", std::nullopt, "/opt/app", std::nullopt},
       {"/opt/app/bin", "/opt/app", "/opt/bin", "/opt", "/bin", "/"}},
      {"working folder is the root",
       {std::nullopt, "/x", "  ", "/", std::nullopt},
       {"/x/bin", "/x", "/bin", "/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(candidate_folders(c.places), c.expected);
  }
}

}  // namespace
}  // namespace lm
