// Finding ffmpeg and ffprobe in real folder layouts: overrides, the program's folders, the
// stored folder, the working folder and PATH, and what counts as found.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "media/tool_search.h"
#include "media/tools.h"
#include "support/testing.h"

namespace lm {
namespace {

namespace fs = std::filesystem;

// An executable file (a script is as good as the real tool for being found).
std::string make_tool(const std::string& path, bool executable = true) {
  fs::create_directories(fs::path(path).parent_path());
  testing::write_file(path, "#!/bin/sh\n");
  ::chmod(path.c_str(), executable ? 0755 : 0644);
  return path;
}

class MediaTools : public ::testing::Test {
 protected:
  testing::TempDir root;
  std::string at(const std::string& relative) const { return root.file(relative); }
};

TEST_F(MediaTools, SearchOrder) {
  // Layout: the program lies in app/tool; copies of ffmpeg sit in several places.
  make_tool(at("app/tool/bin/ffmpeg"));
  make_tool(at("app/bin/ffmpeg"));
  make_tool(at("forced/ffmpeg"));
  make_tool(at("forced-file/anything"));
  make_tool(at("stored/ffmpeg"));
  make_tool(at("cwd/ffmpeg"));
  make_tool(at("path2/ffmpeg"));
  make_tool(at("path1/ffmpeg"), false);
  fs::create_directories(at("dir-named-ffmpeg/ffmpeg"));

  struct Case {
    std::string name;
    ToolPlaces places;
    std::optional<std::string> expected;
  };
  const std::string path_list =
      "   :" + at("path1") + ":" + at("dir-named-ffmpeg") + ": " + at("path2") + " ";
  const std::vector<Case> cases = {
      {"override folder wins over the program's bin",
       {at("forced"), at("app/tool"), std::nullopt, std::nullopt, std::nullopt},
       at("forced/ffmpeg")},
      {"override file wins whatever it is called",
       {at("forced-file/anything"), at("app/tool"), std::nullopt, std::nullopt, std::nullopt},
       at("forced-file/anything")},
      {"override that does not exist is ignored",
       {at("nowhere"), at("app/tool"), std::nullopt, std::nullopt, std::nullopt},
       at("app/tool/bin/ffmpeg")},
      {"empty override is ignored",
       {"", at("app/empty"), std::nullopt, std::nullopt, std::nullopt},
       at("app/bin/ffmpeg")},
      // Seven levels deep inside the test folder, so the walk never reaches the system's bin.
      {"parent's bin beside the program's folder",
       {std::nullopt, at("app/empty"), std::nullopt, std::nullopt, std::nullopt},
       at("app/bin/ffmpeg")},
      {"stored folder with quotes and NULs",
       {std::nullopt, at("e/1/2/3/4/5/6/7"), std::string("\0 \"", 3) + at("stored") + "\"\0",
        at("cwd"), path_list},
       at("stored/ffmpeg")},
      {"working folder",
       {std::nullopt, at("e/1/2/3/4/5/6/7"), std::nullopt, at("cwd"), path_list},
       at("cwd/ffmpeg")},
      {"PATH: blank pieces, non-executable files and folders are passed over",
       {std::nullopt, at("e/1/2/3/4/5/6/7"), std::nullopt, at("e/1/2/3/4/5/6/7"), path_list},
       at("path2/ffmpeg")},
      {"nothing",
       {std::nullopt, at("e/1/2/3/4/5/6/7"), std::nullopt, at("e/1/2/3/4/5/6/7"), at("path1")},
       std::nullopt},
      // The same folder written relative to the working folder names it only by accident.
      {"PATH: a relative entry is never searched",
       {std::nullopt, at("e/1/2/3/4/5/6/7"), std::nullopt, std::nullopt,
        fs::relative(at("path2")).string() + ":" + at("path1")},
       std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(search_tool("ffmpeg", c.places), c.expected);
  }
}

// Another user plants "ffmpeg" wherever the search might look: in a shared folder above the
// program (as anywhere below /tmp), in a folder anyone may write, as a link to a folder of
// theirs. None of these is picked: the user's own copy further down the list still is.
TEST_F(MediaTools, AnotherUsersPlantedToolIsPassedOver) {
  if (!testing::other_user_available()) GTEST_SKIP() << "acting as another user needs root and setpriv";
  ::chmod(root.path().c_str(), 0755);
  fs::create_directories(at("shared/app/1/2/3/tool"));
  ::chmod(at("shared").c_str(), 01777);  // like /tmp
  fs::create_directories(at("open"));
  ::chmod(at("open").c_str(), 0777);  // anyone may write, no sticky bit
  const std::string mine = make_tool(at("mine/ffmpeg"));
  make_tool(at("open/ffmpeg"));                 // the user's file, but anyone may swap it
  make_tool(at("group/ffmpeg"));
  ::chmod(at("group/ffmpeg").c_str(), 0775);    // the group may rewrite it
  const std::string plant = "printf '#!/bin/sh\\necho owned\\n' > ffmpeg && chmod 755 ffmpeg";
  ASSERT_EQ(testing::other_user_sh("cd " + testing::shq(at("shared")) + " && " + plant +
                                   " && mkdir bin theirs && (cd bin && " + plant + ") && (cd theirs && " +
                                   plant + ") && ln -s " + testing::shq(at("mine")) + " linked"),
            0);

  struct Case {
    std::string name;
    ToolPlaces places;
  };
  // Seven levels from the program's folder to the test folder, so the walk never reaches the
  // system's bin.
  const std::string below = at("shared/app/1/2/3/tool");
  const std::vector<Case> cases = {
      {"plants in a shared ancestor and its bin", {std::nullopt, below, std::nullopt, std::nullopt, at("mine")}},
      {"override naming another user's folder", {at("shared/theirs"), below, std::nullopt, std::nullopt, at("mine")}},
      {"stored folder anyone may write", {std::nullopt, below, at("open"), std::nullopt, at("mine")}},
      {"working folder with a group-writable tool", {std::nullopt, below, std::nullopt, at("group"), at("mine")}},
      {"another user's link to the user's own folder", {std::nullopt, below, at("shared/linked"), std::nullopt, at("mine")}},
      {"PATH through the shared folder", {std::nullopt, below, std::nullopt, std::nullopt, at("shared") + ":" + at("mine")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(search_tool("ffmpeg", c.places), mine);
  }
  // The user's own copy below the shared folder is still found: the sticky bit keeps others
  // from replacing it.
  const std::string own = make_tool(at("shared/app/1/2/3/tool/bin/ffmpeg"));
  EXPECT_EQ(search_tool("ffmpeg", {std::nullopt, below, std::nullopt, std::nullopt, at("mine")}), own);
}

TEST_F(MediaTools, FindToolAndLocateToolsReadTheOverrides) {
  const std::string ffmpeg = make_tool(at("mine/ffmpeg"));
  const std::string ffprobe = make_tool(at("其他 目录/ffprobe"));
  testing::ScopedEnv force_ffmpeg("LUMERRA_FFMPEG", at("mine"));
  testing::ScopedEnv force_ffprobe("LUMERRA_FFPROBE", ffprobe);
  EXPECT_EQ(find_tool("ffmpeg"), ffmpeg);
  EXPECT_EQ(find_tool("ffprobe"), ffprobe);
  const ToolPaths paths = locate_tools();
  EXPECT_EQ(paths.ffmpeg, ffmpeg);
  EXPECT_EQ(paths.ffprobe, ffprobe);
  EXPECT_EQ(paths.logs, (std::vector<std::string>{"ffmpeg  : " + ffmpeg, "ffprobe : " + ffprobe}));
}

TEST_F(MediaTools, WhatCountsAsFound) {
  const std::string tool = make_tool(at("t/ffmpeg"));
  make_tool(at("t/plain"), false);
  fs::create_directories(at("t/folder"));
  fs::create_symlink(tool, at("t/link"));
  fs::create_symlink(at("t/folder"), at("t/folder-link"));
  fs::create_symlink(at("t/gone"), at("t/broken"));
  make_tool(at("cwd/ffmpeg"));
  const fs::path old_cwd = fs::current_path();
  fs::current_path(at("cwd"));
  struct Case {
    std::string path;
    bool found;
  };
  const Case cases[] = {
      {tool, true},
      {at("t/link"), true},
      {at("t/plain"), false},
      {at("t/folder"), false},
      {at("t/folder-link"), false},
      {at("t/broken"), false},
      {at("t/missing"), false},
      {"ffmpeg", false},  // a bare name, even with one in the working folder
      {"./ffmpeg", true},
      {"", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(tool_found(c.path), c.found);
  }
  fs::current_path(old_cwd);
  EXPECT_EQ(ToolPaths{}.ffmpeg, "ffmpeg");
  EXPECT_EQ(ToolPaths{}.ffprobe, "ffprobe");
}

}  // namespace
}  // namespace lm
