// Titled jobs: the title painted into the frames of every kind of video, the refusals at
// their start, before anything is made, and a title that cannot be drawn failing its video.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "core/text.h"
#include "jobs/start.h"
#include "support/core_support.h"
#include "support/jobs_batch_support.h"
#include "support/jobs_support.h"
#include "support/render_support.h"

namespace lm {
namespace {

using namespace lm::testing;
namespace fs = std::filesystem;

constexpr int kWidth = 320, kHeight = 240;

// The luma of every frame of a video.
std::vector<std::string> luma_frames(const std::string& video) {
  const std::string bytes =
      sh_output("ffmpeg -v error -nostdin -i " + shq(video) + " -f rawvideo -pix_fmt gray -");
  std::vector<std::string> frames;
  const std::size_t size = std::size_t{kWidth} * kHeight;
  for (std::size_t at = 0; at + size <= bytes.size(); at += size) frames.push_back(bytes.substr(at, size));
  return frames;
}

// The first and last rows where two frames differ by more than the encoder's noise; first >
// last when they do not.
std::pair<int, int> differing_rows(const std::string& a, const std::string& b) {
  int first = kHeight, last = -1;
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      const std::size_t at = std::size_t(y) * kWidth + x;
      if (std::abs(static_cast<unsigned char>(a[at]) - static_cast<unsigned char>(b[at])) > 40) {
        first = std::min(first, y);
        last = std::max(last, y);
      }
    }
  }
  return {first, last};
}

// One job made twice from the same flat grey pictures, without and with a title; it answers
// the output of the run.
struct TitledCase {
  std::string name;
  TitleOptions title;
  std::function<std::string(const TitleOptions&, const std::string& output, JobRun& run)> make;
};

TitleOptions title_at(TitleBand band, TitleLook look, double seconds) {
  TitleOptions t;
  t.source = TitleSource::Stem;
  t.style.band = band;
  t.style.look = look;
  t.style.size = 0.15;
  t.style.seconds = seconds;
  return t;
}

// The title shows in its band and nowhere else, on the frames it is timed for, in every kind
// of video: a clip of its own, a video of pieces joined through a transition, a sub-folder's
// video. Every encode reads painted frames: the title costs no second encode. The untitled
// run fills the clip cache first, so a piece reused without its title would show no text.
TEST(JobsTitles, TheTitleIsPaintedInItsBandOnlyAndEncodedOnce) {
  JobFolders f;
  make_solid_picture(f.pictures() + "/a.png", 320, 240, "gray");
  make_solid_picture(f.pictures() + "/b.png", 320, 240, "gray");
  make_tone(f.audio() + "/song.wav", 3.0);
  const std::string source = f.file("folders");
  fs::create_directories(source + "/春天");
  make_solid_picture(source + "/春天/a.png", 320, 240, "gray");
  make_solid_picture(source + "/春天/b.png", 320, 240, "gray");
  const auto single = [&](const std::string& plan, const TitleOptions& title, const std::string& output,
                          const std::string& transition) {
    SingleRequest req = tiny_single(f, plan);
    req.encode.width = kWidth;
    req.encode.height = kHeight;
    req.encode.durMin = req.encode.durMax = 0.8;
    req.encode.transition = transition;
    req.encode.transitionSec = 0.4;
    req.targetCount = 1;
    req.title = title;
    req.outputDir = output;
    return run_single(req);
  };
  const TitledCase cases[] = {
      {"fixed", title_at(TitleBand::Middle, TitleLook::Outline, 0),
       [&](const TitleOptions& title, const std::string& output, JobRun& run) {
         run = single("fixed", title, output, "");
         return output + "/a_0.mp4";
       }},
      {"fitMusic with a transition", title_at(TitleBand::Top, TitleLook::Outline, 1.0),
       [&](const TitleOptions& title, const std::string& output, JobRun& run) {
         run = single("fitMusic", title, output, "slideleft");
         return output + "/song.mp4";
       }},
      {"matchAudio", title_at(TitleBand::Bottom, TitleLook::Box, 0),
       [&](const TitleOptions& title, const std::string& output, JobRun& run) {
         run = single("matchAudio", title, output, "");
         return output + "/" + file_names(output).front();
       }},
      {"multi", title_at(TitleBand::Bottom, TitleLook::Box, 0),
       [&](const TitleOptions& title, const std::string& output, JobRun& run) {
         MultiRequest req = tiny_multi(source, output);
         req.width = kWidth;
         req.height = kHeight;
         req.title = title;
         run = run_multi(req);
         return output + "/春天.mp4";
       }},
  };
  const ScopedEnv debug("LUMERRA_DEBUG", "1");
  for (const TitledCase& c : cases) {
    SCOPED_TRACE(c.name);
    JobRun plain_run, titled_run;
    fs::create_directories(f.file("plain-" + c.name));  // the start makes it, the job does not
    fs::create_directories(f.file("titled-" + c.name));
    const auto plain = luma_frames(c.make(TitleOptions{}, f.file("plain-" + c.name), plain_run));
    const auto titled = luma_frames(c.make(c.title, f.file("titled-" + c.name), titled_run));
    ASSERT_TRUE(titled_run.result) << titled_run.result.error().text;
    ASSERT_GT(titled_run.result->produced, 0u) << join(titled_run.logs, "\n");
    ASSERT_EQ(titled_run.result->failed, 0u) << join(titled_run.logs, "\n");
    ASSERT_FALSE(titled.empty());
    ASSERT_EQ(plain.size(), titled.size());
    const int band = static_cast<int>(c.title.style.band);
    const int fps = 5;
    const auto shown = c.title.style.seconds > 0 ? static_cast<std::size_t>(c.title.style.seconds * fps) : titled.size();
    for (std::size_t i = 0; i < titled.size(); ++i) {
      const auto [first, last] = differing_rows(plain[i], titled[i]);
      if (i + 2 < shown) {  // the last frames of a timed title fade out
        ASSERT_LE(first, last) << "no title on frame " << i;
        EXPECT_GE(first, band * kHeight / 3) << "frame " << i;
        EXPECT_LT(last, (band + 1) * kHeight / 3) << "frame " << i;
      } else if (i >= shown) {
        EXPECT_GT(first, last) << "a title on frame " << i << " after its time";
      }
    }
    for (const auto& line : titled_run.logs) {
      if (!contains(line, "[ffmpeg]") || !contains(line, "-c:v libx264")) continue;
      EXPECT_TRUE(contains(line, "-i pipe:0")) << line;  // painted frames, never a video
    }
  }
}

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
