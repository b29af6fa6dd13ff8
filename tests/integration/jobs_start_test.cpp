// The start sequence, the job thread around the images-to-video body, cancelling, and the
// headless runner.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <thread>

#include "app/run_mode.h"
#include "core/paths.h"
#include "core/text.h"
#include "jobs/start.h"
#include "support/core_support.h"
#include "support/jobs_support.h"

namespace lm {
namespace {

using namespace lm::testing;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

// Builds the smallest valid request for start_single and run_headless, which take JSON where the
// body's own tests pass a SingleRequest. Equal durMin and durMax fix the clip length at 0.4 s, two
// frames at 5 fps. Tests change single fields of the result to get the case they need.
Json request_json(const JobFolders& f, const std::string& plan) {
  return Json{{"imageDir", f.pictures()}, {"audioDir", f.audio()}, {"outputDir", f.output()},
              {"plan", plan}, {"targetCount", 1},
              {"encode", {{"width", 160}, {"height", 120}, {"fps", 5}, {"durMin", 0.4},
                          {"durMax", 0.4}, {"bitrate", "200k"}, {"effectMode", "selected"}}}};
}

// The hardware cache filled so that no start runs a detection.
// A detection already made, so that no test encode runs during the test.
void prime(HardwareCache& cache) { cache.set_hardware(HardwareReport{}); }

// Each case spoils an otherwise valid request in one way and must be refused by start_single
// itself, before a job thread takes the slot.
TEST(JobsStart, RefusalsComeInOrderAndLeaveTheSlotFree) {
  JobFolders f;
  make_picture(f.pictures() + "/a.jpg", 320, 240);
  // A plain file used as a parent folder, so creating "file.txt/sub" has to fail.
  const std::string blocked = f.file("file.txt");
  write_file(blocked, "x");
  const std::string no_pictures = f.file("no pictures");
  fs::create_directories(no_pictures);
  // The folder exists and is not empty but holds only sound, which separates "no usable pictures"
  // from "folder missing".
  make_tone(no_pictures + "/song.wav", 0.2);
  struct Case {
    Json patch;
    std::string error;
  };
  // The first case blanks both folders and expects the picture message, which fixes the order of
  // the checks. Blank includes tabs and the wide space U+3000. Effect names, unlike folders, are
  // not trimmed: " zoom-in" is refused with its space kept in the message.
  const Case cases[] = {
      {{{"imageDir", " \u3000"}, {"outputDir", " "}}, "请先选择图片目录"},
      {{{"outputDir", "\t"}}, "请先选择成品文件夹"},
      {{{"plan", "fitMusic"}, {"audioDir", "  "}}, "该制作方案需要先选择音频目录"},
      {{{"plan", "fixed"}, {"audioDir", "  "}, {"encode", {{"effectMode", "selected"}, {"effect", "zoom"}}}},
       "未知动态效果：zoom"},
      {{{"encode", {{"effectMode", "selected"}, {"effect", " zoom-in"}}}}, "未知动态效果： zoom-in"},
      // What the job would only find out after "任务已启动", in its own words.
      {{{"plan", "slideshow"}}, "未知制作方案: slideshow"},
      {{{"imageDir", no_pictures}},
       "图片目录没有可用图片（支持 jpg/jpeg/jpe/jfif/png/bmp/webp）：" + no_pictures},
      {{{"imageDir", f.file("missing")}}, "目录不存在或不可访问: " + f.file("missing")},
      {{{"plan", "fitMusic"}}, "音频目录没有可用音频（支持 mp3/wav/aac/m4a/flac/ogg/wma/ape）：" + f.audio()},
      {{{"outputDir", blocked + "/sub"}}, "无法创建成品目录 " + blocked + "/sub: "},
      {{{"targetCount", -1}}, "targetCount"},
      {{{"encode", {{"fps", 0}}}}, "请求参数错误：字段 encode.fps 应为1 到 120 之间的整数"},
  };
  AppState state;
  HardwareCache hardware;
  prime(hardware);
  Backend backend;
  // One sink serves all the cases, so the single check after the loop covers every refusal.
  auto window = std::make_shared<RecordingSink>();
  for (const auto& c : cases) {
    Json req = request_json(f, "fixed");
    // Without merging, a patch that has "encode" replaces that whole object: the fps case sends an
    // encode holding nothing but fps.
    req.update(c.patch, /*merge_objects=*/false);
    auto answer = start_single(state, backend, hardware, window, req);
    ASSERT_FALSE(answer) << c.patch.dump();
    // Some expected texts are only a part of the message: "targetCount" may stand anywhere in it,
    // and the output folder error is followed by a reason that is not compared.
    EXPECT_TRUE(starts_with(answer.error().text, c.error) || contains(answer.error().text, c.error))
        << answer.error().text;
    // A slot left taken would make the next case fail as busy and hide its real error.
    EXPECT_FALSE(state.job_snapshot().running);
  }
  EXPECT_TRUE(window->events().empty());  // a refused start sends nothing

}

TEST(JobsStart, StartsNormalisesTheOutputFolderAndRefusesASecondJob) {
  JobFolders f;
  make_picture(f.pictures() + "/a.jpg", 320, 240);
  AppState state;
  HardwareCache hardware;
  prime(hardware);
  Backend backend;
  auto window = std::make_shared<RecordingSink>();
  Json req = request_json(f, "fixed");
  const std::string nested = f.file("made/by/start");
  // Spaces and quotes around the path, as in a pasted one, must be stripped. The three nested
  // folders do not exist yet, so the start has to create them as well.
  req["outputDir"] = "  \"" + nested + "\" ";
  auto answer = start_single(state, backend, hardware, window, req);
  ASSERT_TRUE(answer) << answer.error().text;
  EXPECT_EQ(answer->dump(), R"({"ok":true,"message":"任务已启动"})");
  // start_single answers as soon as the job thread is launched, so this call arrives while the
  // first video is still being made and finds the slot taken.
  auto busy = start_single(state, backend, hardware, window, req);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error().text, "当前还有任务在运行（single），请先停止");
  // The file and the events are complete only once the job is idle.
  ASSERT_TRUE(state.wait_idle(120s));
  EXPECT_TRUE(exists(nested + "/a_0.mp4"));
  const auto events = window->events();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().name, "lm://done");
  EXPECT_EQ(events.back().payload["message"], "任务完成：成功 1，失败 0，跳过 0");
}

TEST(JobsStart, CancelStopsTheJobAndLeavesNoPartOrTemporaryFile) {
  JobFolders f;
  for (int i = 0; i < 4; ++i) make_picture(f.pictures() + "/" + std::to_string(i) + ".jpg", 320, 240);
  for (int i = 0; i < 6; ++i) make_tone(f.audio() + "/" + std::to_string(i) + ".wav", 2.0);
  AppState state;
  HardwareCache hardware;
  prime(hardware);
  Backend backend;
  auto window = std::make_shared<RecordingSink>();
  Json req = request_json(f, "fitMusic");
  // A target of 50 from many short clips keeps the job busy far longer than the test waits, so the
  // cancel lands in the middle of the work.
  req["targetCount"] = 50;
  req["encode"]["durMin"] = 0.2;
  req["encode"]["durMax"] = 0.2;
  req["encode"]["transition"] = "fade";
  req["encode"]["transitionSec"] = 0.1;
  ASSERT_TRUE(start_single(state, backend, hardware, window, req));
  // Waits up to 30 s (600 x 50 ms) for the first row, the sign that the body is working on a
  // track. The further 300 ms let it get into its encodes.
  for (int i = 0; i < 600 && window->payloads("lm://row").empty(); ++i) std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(300ms);
  // True means there was a running job to cancel; had it ended already, the checks below would
  // prove nothing.
  ASSERT_TRUE(state.request_cancel());
  ASSERT_TRUE(state.wait_idle(60s));
  const auto events = window->events();
  ASSERT_EQ(events.back().name, "lm://done");
  const OJson& done = events.back().payload;
  EXPECT_TRUE(done["cancelled"].get<bool>());
  const std::string message = done["message"];
  EXPECT_TRUE(starts_with(message, "已停止：成功 ")) << message;
  EXPECT_TRUE(files_ending(f.output(), ".part").empty());
  EXPECT_TRUE(files_ending(f.data(), ".part").empty());
  // is_empty throws when the path is missing, so the temp folder itself has to remain with nothing
  // left in it.
  EXPECT_TRUE(fs::is_empty(data_dir() + "/temp"));
  EXPECT_EQ(wait_for_processes_with(data_dir(), 0), 0);
}

// The exit status is 0 when everything was made, 1 when a video failed and 2 when the start was
// refused.
TEST(JobsRunner, ExitStatusFollowsTheSummary) {
  JobFolders f;
  make_picture(f.pictures() + "/a.jpg", 320, 240);
  Backend backend;
  std::ostringstream out, err;
  EXPECT_EQ(run_headless(&start_single, request_json(f, "fixed"), backend, out, err, false), 0);
  EXPECT_TRUE(contains(out.str(), "0|a.jpg|完成|a_0.mp4|100%")) << out.str();
  EXPECT_TRUE(contains(out.str(), "任务完成：成功 1，失败 0，跳过 0")) << out.str();

  write_file(f.pictures() + "/broken.jpg", "no picture");
  // a.jpg still succeeds in this run; one failed row is enough for status 1.
  EXPECT_EQ(run_headless(&start_single, request_json(f, "fixed"), backend, out, err, false), 1);

  Json refused = request_json(f, "fixed");
  refused["imageDir"] = "";
  // A fresh stream, because the whole error output is compared and earlier runs wrote to the
  // shared one.
  std::ostringstream err2;
  EXPECT_EQ(run_headless(&start_single, refused, backend, out, err2, false), 2);
  EXPECT_EQ(err2.str(), "请先选择图片目录\n");

  std::ostringstream err3;
  EXPECT_EQ(run_headless(&start_single, request_json(f, "nonsense"), backend, out, err3, false), 2);
  EXPECT_EQ(err3.str(), "未知制作方案: nonsense\n");
}

// 130 is the shell's convention for a process ended by Ctrl+C: 128 plus signal number 2.
TEST(JobsRunner, InterruptCancelsAndAnswers130) {
  JobFolders f;
  for (int i = 0; i < 3; ++i) make_picture(f.pictures() + "/" + std::to_string(i) + ".jpg", 320, 240);
  for (int i = 0; i < 6; ++i) make_tone(f.audio() + "/" + std::to_string(i) + ".wav", 2.0);
  Json req = request_json(f, "fitMusic");
  req["targetCount"] = 50;
  req["encode"]["durMin"] = 0.2;
  req["encode"]["durMax"] = 0.2;
  Backend backend;
  std::ostringstream out, err;
  // Written by the test thread and read by the interrupter, hence atomic.
  std::atomic<bool> finished{false};
  std::jthread interrupter([&] {
    // The runner's handler is in place before the job creates its temporary folder.
    const std::string temp = data_dir() + "/temp";
    std::error_code ec;
    // Polls for up to 30 s. The error_code overloads matter: the folder may be missing or vanish
    // between the two calls, and an exception leaving this thread would end the whole test
    // program.
    for (int i = 0; i < 600 && (!fs::exists(temp, ec) || fs::is_empty(temp, ec)); ++i) {
      std::this_thread::sleep_for(50ms);
    }
    std::this_thread::sleep_for(500ms);
    if (!finished) ::kill(::getpid(), SIGINT);  // never once the runner's handler is gone
  });
  const int status = run_headless(&start_single, req, backend, out, err, false);
  // Set before the join, so that if the run ends early the interrupter sees it and sends no
  // signal, which by default would kill the test process.
  finished = true;
  interrupter.join();
  EXPECT_EQ(status, 130);
  EXPECT_TRUE(contains(err.str(), "正在停止任务")) << err.str();
  EXPECT_TRUE(fs::is_empty(data_dir() + "/temp"));
}

}  // namespace
}  // namespace lm
