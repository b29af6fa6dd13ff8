// Titled jobs: the refusals at their start, before anything is made, and a title that cannot
// be drawn failing its own video.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/text.h"
#include "jobs/start.h"
#include "support/core_support.h"
#include "support/jobs_batch_support.h"
#include "support/jobs_support.h"

namespace lm {
namespace {

using namespace lm::testing;
namespace fs = std::filesystem;

TEST(JobsTitles, ATitledJobItCannotDrawIsRefusedAtStart) {
  JobFolders f;
  make_picture(f.pictures() + "/a.jpg", 160, 120);
  write_file(f.file("empty.txt"), " \n\n");
  write_file(f.file("font.ttf"), "no font here");
  const Json single{{"imageDir", f.pictures()}, {"outputDir", f.file("out-single")}, {"plan", "fixed"}};
  const Json multi{{"sourceDir", f.file(".")}, {"outputDir", f.file("out-multi")}, {"mode", "duration"}};
  const std::pair<Json, std::string> cases[] = {
      {{{"source", "file"}}, "请先选择标题文件"},
      {{{"source", "file"}, {"file", f.file("gone.txt")}},
       "「标题文件」读不到：" + f.file("gone.txt") + "（No such file or directory）"},
      {{{"source", "file"}, {"file", f.file("empty.txt")}}, "「标题文件」里没有标题：" + f.file("empty.txt")},
      {{{"source", "folder"}, {"font", f.file("font.ttf")}},
       "「标题字体」无法读取：" + f.file("font.ttf") + "（不是字体文件，或文件已损坏）"},
  };
  AppState state;
  HardwareCache hardware;
  hardware.set_hardware(HardwareReport{});
  Backend backend;
  auto window = std::make_shared<RecordingSink>();
  for (const auto& [title, error] : cases) {
    for (const bool is_single : {true, false}) {
      Json req = is_single ? single : multi;
      req["title"] = title;
      auto answer = is_single ? start_single(state, backend, hardware, window, req)
                              : start_multi(state, backend, hardware, window, req);
      ASSERT_FALSE(answer) << title.dump();
      EXPECT_EQ(answer.error().text, error);
      EXPECT_FALSE(state.job_snapshot().running);
    }
  }
  EXPECT_TRUE(window->events().empty());
  EXPECT_FALSE(fs::exists(f.file("out-single")));  // refused before the output folder is made
  EXPECT_FALSE(fs::exists(f.file("out-multi")));
}

// A title that cannot be drawn (here: nothing of it is text) fails its video with the reason;
// the others are made.
TEST(JobsTitles, ATitleThatCannotBeDrawnFailsItsVideo) {
  TempDir dir;
  const std::string source = dir.file("source"), output = dir.file("out");
  for (const std::string folder : {"春天", "\u0378"}) {
    fs::create_directories(source + "/" + folder);
    make_picture(source + "/" + folder + "/a.png", 160, 120);
  }
  const ScopedEnv appdata("APPDATA", dir.file("appdata"));
  MultiRequest req = tiny_multi(source, output);
  req.title.source = TitleSource::Folder;
  const JobRun run = run_multi(req);
  ASSERT_TRUE(run.result) << run.result.error().text;
  EXPECT_EQ(run.result->produced, 1u);
  EXPECT_EQ(run.result->failed, 1u);
  EXPECT_TRUE(run.logged("[error] 标题里没有能显示的文字：\u0378")) << join(run.logs, "\n");
  EXPECT_EQ(file_names(output), std::vector<std::string>{"春天.mp4"});
}

}  // namespace
}  // namespace lm
