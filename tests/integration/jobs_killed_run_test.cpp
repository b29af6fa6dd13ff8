// Runs that end badly: the program killed outright (a crash, a power cut) and stopped by a
// service manager's SIGTERM. The real program runs as a child on tiny material.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <thread>

#include "core/paths.h"
#include "core/text.h"
#include "platform/files.h"
#include "support/jobs_batch_support.h"
#include "support/program_run.h"

namespace lm {
namespace {

using namespace lm::testing;
namespace fs = std::filesystem;
using std::chrono::milliseconds;
using std::chrono::seconds;

// A sub-folder job whose clips take a few seconds each, so a signal lands mid-job.
std::string slow_multi_request(const JobFolders& f) {
  fs::create_directories(f.pictures() + "/one");
  for (const char* name : {"a.png", "b.png", "c.png"}) make_picture(f.pictures() + "/one/" + name, 320, 240);
  const std::string req = f.file("req.json");
  write_file(req, R"({"sourceDir":")" + f.pictures() + R"(","outputDir":")" + f.output() +
                      R"(","mode":"duration","imageSeconds":30,"customSize":true,"width":640,)"
                      R"("height":480,"fps":30,"randomEffect":true,"zoom":1.5})");
  return req;
}

std::unique_ptr<ProgramRun> start_run(const std::string& kind, const std::string& req) {
  auto run = std::make_unique<ProgramRun>(
      platform::Command{std::string(LUMERRA_BINARY_DIR) + "/lumerra", {"--run", kind, "--req", req}});
  EXPECT_TRUE(run->started()) << run->start_error();
  return run;
}

// Waits until the job has a temporary folder and a clip being written into the cache.
bool wait_for_work(const std::string& data) {
  const auto give_up = std::chrono::steady_clock::now() + seconds(90);
  while (std::chrono::steady_clock::now() < give_up) {
    if (!files_ending(data + "/cache", ".part").empty() && !fs::is_empty(data + "/temp")) return true;
    std::this_thread::sleep_for(milliseconds(20));
  }
  return false;
}

std::size_t entries(const std::string& folder) {
  std::error_code ec;
  std::size_t n = 0;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) ++n;
  return n;
}

TEST(JobsKilledRun, TheNextRunRemovesWhatAKilledRunLeftButNotALiveOnes) {
  JobFolders f;
  const std::string req = slow_multi_request(f);
  auto child = start_run("multi", req);
  ASSERT_TRUE(wait_for_work(data_dir())) << "the job never started its clips";
  child->signal(SIGKILL);  // its ffmpeg children die with it
  ASSERT_TRUE(child->wait_exit(seconds(30)));
  ASSERT_GE(entries(data_dir() + "/temp"), 1u);
  ASSERT_FALSE(files_ending(data_dir() + "/cache", ".part").empty());

  // Another run that is alive right now keeps its folder and its part file.
  const std::string live = data_dir() + "/temp/single_live0000";
  fs::create_directories(live);
  auto held = platform::FileLock::acquire(live + "/" + kAliveFile);
  ASSERT_TRUE(held) << held.error().text;
  auto writing = platform::OwnedFile::create(data_dir() + "/cache", "c_live.mp4.", ".part");
  ASSERT_TRUE(writing) << writing.error().text;
  // Seam and body pieces that a run killed during its join left half written.
  for (const char* piece : {"s_0123456789abcdef.mp4.k1ll3d00.part", "b_0123456789abcdef.mp4.k1ll3d00.part"})
    write_file(data_dir() + "/cache/" + piece, "half a piece");

  make_tone(f.audio() + "/a.wav", 0.5);
  auto next = start_run("transcode", [&] {
    const std::string path = f.file("transcode.json");
    write_file(path, R"({"sourceDir":")" + f.audio() + R"(","outputDir":")" + f.output() + R"("})");
    return path;
  }());
  const auto status = next->wait_exit(seconds(120));
  ASSERT_TRUE(status && status->code) << "the next run did not end";
  EXPECT_EQ(*status->code, 0);
  EXPECT_TRUE(exists(f.output() + "/a.mp3"));
  EXPECT_EQ(entries(data_dir() + "/temp"), 1u);  // only the live run's folder
  EXPECT_TRUE(fs::exists(live + "/" + kAliveFile));
  EXPECT_EQ(files_ending(data_dir() + "/cache", ".part"),
            std::vector<std::string>{writing->path()});
}

TEST(JobsKilledRun, SigtermStopsARunCleanlyWithStatus143) {
  JobFolders f;
  const std::string req = slow_multi_request(f);
  auto child = start_run("multi", req);
  ASSERT_TRUE(wait_for_work(data_dir())) << "the job never started its clips";
  const auto sent = std::chrono::steady_clock::now();
  ASSERT_TRUE(child->signal(SIGTERM));
  const auto status = child->wait_exit(seconds(10));
  ASSERT_TRUE(status) << "still running 10 s after SIGTERM";
  EXPECT_LT(std::chrono::steady_clock::now() - sent, seconds(6));
  ASSERT_TRUE(status->code) << "ended by signal " << status->signal;
  EXPECT_EQ(*status->code, 143);
  EXPECT_EQ(entries(data_dir() + "/temp"), 0u);
  EXPECT_TRUE(files_ending(data_dir() + "/cache", ".part").empty());
  EXPECT_TRUE(file_names(f.output()).empty());
  EXPECT_EQ(wait_for_processes_with(f.pictures(), 0), 0);
}

}  // namespace
}  // namespace lm
