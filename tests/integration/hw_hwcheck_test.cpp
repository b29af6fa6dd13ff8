// `lumerra --hwcheck` end to end: the built program, copied into a fresh folder so that the
// copy beside the program lands there, run with Debian's ffmpeg.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/json.h"
#include "support/testing.h"

namespace lm {
namespace {

namespace fs = std::filesystem;

struct Program {
  testing::TempDir dir;
  std::string exe_dir = dir.file("app");
  Program() {
    fs::create_directories(exe_dir);
    fs::copy_file(std::string(LUMERRA_BINARY_DIR) + "/lumerra", exe_dir + "/lumerra");
  }
  // Runs the program with an environment prefix ("VAR=value ..."); answers the exit status.
  int run(const std::string& env, const std::string& args = "--hwcheck") const {
    return testing::sh("cd " + testing::shq(dir.path()) + " && env " + env + " " +
                       testing::shq(exe_dir + "/lumerra") + " " + args + " >/dev/null 2>&1");
  }
};

void expect_hwcheck_file(const std::string& path) {
  ASSERT_TRUE(testing::exists(path)) << path;
  const std::string text = testing::read_file(path);
  ASSERT_FALSE(text.empty());
  EXPECT_NE(text.back(), '\n');
  EXPECT_FALSE(text.starts_with("\xEF\xBB\xBF"));
  const Json file = Json::parse(text);
  // Sorted keys at every level and two-space indent: the text is exactly its own sorted dump.
  EXPECT_EQ(text, file.dump(2));
  std::vector<std::string> keys;
  for (const auto& item : file.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"encoder", "ffmpeg", "ffprobe", "gpus", "logs"}));
  EXPECT_EQ(file["encoder"]["name"], "libx264");
  EXPECT_EQ(file["encoder"]["opts"], Json::array({"-preset", "medium", "-crf", "23"}));
  EXPECT_TRUE(file["gpus"].is_array());
  const Json& logs = file["logs"];
  ASSERT_GE(logs.size(), 4u);
  EXPECT_EQ(logs[0], "ffmpeg  : " + file["ffmpeg"].get<std::string>());
  EXPECT_EQ(logs[1], "ffprobe : " + file["ffprobe"].get<std::string>());
  EXPECT_TRUE(logs[2].get<std::string>().starts_with("lspci ")) << logs[2];
  EXPECT_EQ(logs.back(), "未找到可用硬件编码器，回退 CPU 软件编码 libx264（参数组 #1）");
}

TEST(HwCheckProgram, WritesBesideProgramAndIntoDataFolder) {
  const struct {
    const char* what;
    std::string env;        // relative folders are made absolute below
    std::string data_copy;  // where the second copy must land, relative to the temp folder
  } cases[] = {
      {"APPDATA", "APPDATA=@/appdata", "appdata/Lumerra/hwcheck.json"},
      {"no APPDATA", "-u APPDATA XDG_DATA_HOME=@/xdg", "xdg/Lumerra/hwcheck.json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Program program;
    std::string env = c.env;
    env.replace(env.find('@'), 1, program.dir.path());
    ASSERT_EQ(program.run(env), 0);
    expect_hwcheck_file(program.exe_dir + "/hwcheck.json");
    expect_hwcheck_file(program.dir.file(c.data_copy));
    EXPECT_EQ(testing::read_file(program.exe_dir + "/hwcheck.json"),
              testing::read_file(program.dir.file(c.data_copy)));
  }
}

TEST(HwCheckProgram, UnwritableFoldersStillEndWithStatusZero) {
  Program program;
  const std::string appdata = program.dir.file("appdata");
  const std::string data = appdata + "/Lumerra";
  // A folder where each file belongs stops the write even for root; the modes stop everyone else.
  for (const std::string& folder : {program.exe_dir, data})
    fs::create_directories(folder + "/hwcheck.json/x");
  fs::permissions(program.exe_dir, fs::perms::owner_read | fs::perms::owner_exec);
  fs::permissions(data, fs::perms::owner_read | fs::perms::owner_exec);

  EXPECT_EQ(program.run("APPDATA=" + testing::shq(appdata)), 0);
  for (const std::string& folder : {program.exe_dir, data}) {
    EXPECT_TRUE(fs::is_directory(folder + "/hwcheck.json")) << folder;
    for (const auto& entry : fs::directory_iterator(folder)) {
      EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();
    }
    fs::permissions(folder, fs::perms::owner_all);
  }
}

}  // namespace
}  // namespace lm
