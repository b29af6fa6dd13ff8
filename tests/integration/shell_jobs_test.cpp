#include <gtest/gtest.h>
#include <signal.h>

#include <filesystem>
#include <thread>

#include "core/text.h"
#include "support/program_run.h"
#include "support/shell_support.h"

namespace lm {
namespace {

using testing::BridgeHarness;
using testing::EventStream;

// Frames of one event name, in the order received.
std::vector<Json> payloads_of(const std::string& text, const std::string& name) {
  std::vector<Json> out;
  const std::string head = "event: " + name + "\ndata: ";
  for (std::size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
    const auto start = at + head.size();
    out.push_back(Json::parse(text.substr(start, text.find('\n', start) - start)));
  }
  return out;
}

TEST(BridgeJobs, ATranscodeJobStreamsItsProgressAndFreesTheSlot) {
  BridgeHarness h;
  testing::TempDir material;
  testing::make_tone(material.file("a.wav"), 0.3);
  testing::make_tone(material.file("b.wav"), 0.3);
  EventStream stream(h, "/api/events?token=" + h.bridge->token());
  ASSERT_TRUE(stream.wait_for(": ready\n\n"));
  const Json req{{"sourceDir", material.path()}, {"outputDir", material.file("out")}};
  const auto started = h.invoke("start_transcode", Json{{"req", req}}.dump());
  ASSERT_EQ(started.status, 200) << started.body;
  EXPECT_EQ(started.body, R"({"ok":true,"value":{"ok":true,"message":"任务已启动"}})");
  ASSERT_TRUE(stream.wait_for("event: lm://done", std::chrono::seconds(120)));
  const std::string text = stream.text();
  // Logs and rows come before the one summary, which is the last event of the job.
  const auto done_at = text.find("event: lm://done");
  EXPECT_LT(text.find("event: lm://log"), done_at);
  EXPECT_LT(text.find("event: lm://row"), done_at);
  EXPECT_EQ(text.find("event:", done_at + 1), std::string::npos);
  const auto done = payloads_of(text, "lm://done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["job"], "transcode");
  EXPECT_EQ(done[0]["produced"], 2);
  EXPECT_EQ(done[0]["cancelled"], false);
  // Rows for each file end as finished.
  const auto rows = payloads_of(text, "lm://row");
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows.back()["status"], "完成");
  EXPECT_TRUE(std::filesystem::exists(material.file("out/a.mp3")));
  // The slot is free again.
  ASSERT_TRUE(h.state.wait_idle(std::chrono::seconds(10)));
  EXPECT_EQ(testing::json_value(h.invoke("cancel_job", "{}")), false);
}

// The same stop made from the page through the bridge and with Ctrl-C on the terminal (the
// real program, `--run`): a transcode stopped while its one long file is being converted
// ends with the same summary both ways.
TEST(BridgeJobs, AStopEndsTheSameWayThroughTheBridgeAndOnTheTerminal) {
  BridgeHarness h;
  testing::TempDir material;
  std::filesystem::create_directories(material.file("in"));
  // Long enough that the conversion is still running when the stop arrives.
  testing::make_tone(material.file("in/long.wav"), 300, 440, 1);
  const auto request = [&](const std::string& out) {
    return Json{{"sourceDir", material.file("in")}, {"outputDir", material.file(out)}};
  };

  EventStream stream(h, "/api/events?token=" + h.bridge->token());
  ASSERT_TRUE(stream.wait_for(": ready\n\n"));
  const auto started = h.invoke("start_transcode", Json{{"req", request("bridge")}}.dump());
  ASSERT_EQ(started.status, 200) << started.body;
  ASSERT_TRUE(stream.wait_for(R"("state":"running")", std::chrono::seconds(60)));
  EXPECT_EQ(testing::json_value(h.invoke("cancel_job", "{}")), true);
  ASSERT_TRUE(stream.wait_for("event: lm://done", std::chrono::seconds(60)));
  const auto bridge_done = payloads_of(stream.text(), "lm://done");
  ASSERT_EQ(bridge_done.size(), 1u);

  const std::string req_file = material.file("req.json");
  testing::write_file(req_file, request("terminal").dump());
  testing::ProgramRun child(platform::Command{
      std::string(LUMERRA_BINARY_DIR) + "/lumerra", {"--run", "transcode", "--req", req_file}});
  ASSERT_TRUE(child.started()) << child.start_error();
  std::vector<std::string> lines;
  while (lines.empty() || !contains(lines.back(), "|转码中|")) {
    const auto line = child.next_line();
    ASSERT_TRUE(line) << join(lines, "\n");
    lines.push_back(*line);
  }
  ASSERT_TRUE(child.signal(SIGINT));
  while (const auto line = child.next_line()) {
    if (!trim(*line).empty()) lines.push_back(trim(*line));
  }
  const auto status = child.wait_exit(std::chrono::seconds(60));
  ASSERT_TRUE(status);
  EXPECT_EQ(status->code, 130);
  const std::string printed = join(lines, "\n");

  EXPECT_EQ(bridge_done[0]["cancelled"], true);
  EXPECT_EQ(bridge_done[0]["message"], "已停止：成功 0，失败 0，跳过 0");
  EXPECT_EQ(lines.back(), bridge_done[0]["message"].get<std::string>()) << printed;
  EXPECT_FALSE(std::filesystem::exists(material.file("bridge/long.mp3")));
  EXPECT_FALSE(std::filesystem::exists(material.file("terminal/long.mp3")));
}

// The working folder for one scope.
class ScopedCwd {
 public:
  explicit ScopedCwd(const std::string& dir) : old_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
  }
  ~ScopedCwd() { std::filesystem::current_path(old_); }

 private:
  std::filesystem::path old_;
};

// A request names folders relative to the working folder that ffmpeg would read as a
// protocol ("concat:aud/song.wav" is the concatenation of "aud/song.wav") or as an option
// ("-y"): the job converts exactly the file in "concat:aud" and writes into the folder "-y".
TEST(BridgeJobs, FolderNamesLikeProtocolsOrOptionsStayFolders) {
  BridgeHarness h;
  testing::TempDir work;
  std::filesystem::create_directories(work.file("concat:aud"));
  std::filesystem::create_directories(work.file("aud"));
  testing::make_tone(work.file("concat:aud/song.wav"), 0.5);
  testing::make_tone(work.file("aud/song.wav"), 2.0, 660);  // what the protocol would read
  EventStream stream(h, "/api/events?token=" + h.bridge->token());
  ASSERT_TRUE(stream.wait_for(": ready\n\n"));
  {
    ScopedCwd cwd(work.path());
    const Json req{{"sourceDir", "concat:aud"}, {"outputDir", "-y"}};
    const auto started = h.invoke("start_transcode", Json{{"req", req}}.dump());
    ASSERT_EQ(started.status, 200) << started.body;
  }
  ASSERT_TRUE(stream.wait_for("event: lm://done", std::chrono::seconds(120)));
  const auto done = payloads_of(stream.text(), "lm://done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["produced"], 1);
  const std::string made = work.file("-y/song.mp3");
  ASSERT_TRUE(std::filesystem::exists(made));
  const std::string seconds = testing::sh_output(
      "ffprobe -v error -show_entries format=duration -of csv=p=0 " + testing::shq("file:" + made));
  EXPECT_NEAR(std::stod(seconds), 0.5, 0.15) << "converted another file";
  ASSERT_TRUE(h.state.wait_idle(std::chrono::seconds(10)));
}

TEST(BridgeJobs, ASecondStartIsRefusedAndCancelStopsTheRunningJob) {
  BridgeHarness h;
  testing::TempDir material;
  for (int i = 0; i < 8; ++i) testing::make_picture(material.file("p" + std::to_string(i) + ".png"), 320, 240);
  EventStream stream(h, "/api/events?token=" + h.bridge->token());
  ASSERT_TRUE(stream.wait_for(": ready\n\n"));
  const Json req{{"imageDir", material.path()},
                 {"outputDir", material.file("out")},
                 {"plan", "fixed"},
                 {"encode", {{"width", 320}, {"height", 240}, {"fps", 25}, {"durMin", 20.0}, {"durMax", 20.0}}}};
  const auto started = h.invoke("start_single", Json{{"req", req}}.dump());
  ASSERT_EQ(started.status, 200) << started.body;
  ASSERT_TRUE(stream.wait_for("event: lm://row", std::chrono::seconds(60)));

  testing::make_tone(material.file("t.wav"), 0.2);  // material the transcode would accept
  const Json other{{"sourceDir", material.path()}, {"outputDir", material.file("mp3")}};
  const auto refused = h.invoke("start_transcode", Json{{"req", other}}.dump());
  EXPECT_EQ(testing::json_error(refused), "当前还有任务在运行（single），请先停止");

  EXPECT_EQ(testing::json_value(h.invoke("cancel_job", "{}")), true);
  ASSERT_TRUE(stream.wait_for("event: lm://done", std::chrono::seconds(60)));
  const auto done = payloads_of(stream.text(), "lm://done");
  ASSERT_EQ(done.size(), 1u);
  EXPECT_EQ(done[0]["cancelled"], true);
  ASSERT_TRUE(h.state.wait_idle(std::chrono::seconds(10)));
  EXPECT_EQ(testing::json_value(h.invoke("cancel_job", "{}")), false);
}

}  // namespace
}  // namespace lm
