/*
 * Tests the path of a command from its name and JSON arguments to an Outcome. A CommandTable looks
 * up the name, checks the arguments against the declared types and only then runs the handler; a
 * CommandRunner puts threads in front of it, a pool for Task commands and one dispatcher for Ui
 * commands. The refusal field tells a call turned away beforehand from one whose handler ran and
 * failed. Handlers share counters and thread ids with the test body, so these are atomic or held
 * under a mutex.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>
#include <stdexcept>
#include <thread>

#include "shell/command_runner.h"
#include "shell/command_table.h"

namespace lm {
namespace {

// A table whose one command echoes its arguments and counts its runs.
struct EchoTable {
  std::atomic<int> runs{0};
  CommandTable table;
  EchoTable() {
    // The handler keeps a pointer to this struct, so the table must not be used after it is gone;
    // the atomic member already prevents copying it.
    table.add({"echo", ThreadKind::Task,
               {{"path", ArgType::Text}, {"initial", ArgType::TextOrNull}, {"req", ArgType::Object},
                {"cfg", ArgType::Any}},
               [this](const Json& args) -> Result<OJson> {
                 ++runs;
                 // Json is converted to OJson through text: the arguments are dumped, then parsed
                 // again as the answer.
                 return OJson::parse(args.dump());
               }});
  }
};

TEST(CommandTable, ChecksArgumentTypesBeforeRunning) {
  struct Case {
    const char* args;
    const char* error;  // "" when the call runs
  };
  const Case cases[] = {
      {R"({"path":"p","initial":null,"req":{},"cfg":null})", ""},
      {R"({"path":"p","req":{"a":1},"cfg":[1]})", ""},  // initial may be missing
      {R"({"path":"p","initial":"i","req":{},"cfg":"x","extra":5})", ""},
      {R"({"initial":null,"req":{},"cfg":1})", "命令 echo 缺少参数 path"},
      {R"({"path":null,"req":{},"cfg":1})", "命令 echo 的参数 path 应为文本"},
      {R"({"path":3,"req":{},"cfg":1})", "命令 echo 的参数 path 应为文本"},
      {R"({"path":"p","initial":7,"req":{},"cfg":1})", "命令 echo 的参数 initial 应为文本或 null"},
      {R"({"path":"p","req":[],"cfg":1})", "命令 echo 的参数 req 应为对象"},
      {R"({"path":"p","req":{}})", "命令 echo 缺少参数 cfg"},
      {R"([1,2])", "命令 echo 的参数必须是 JSON 对象"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // A fresh table per case, so runs is exactly 1 after an accepted call and 0 after a refused
    // one.
    EchoTable echo;
    const Outcome outcome = echo.table.invoke("echo", Json::parse(c.args));
    if (*c.error == '\0') {
      ASSERT_TRUE(outcome.answer) << outcome.answer.error().text;
      EXPECT_EQ(outcome.refusal, Refusal::None);
      EXPECT_EQ(echo.runs, 1);
      EXPECT_EQ(outcome.answer->at("path"), "p");
    } else {
      ASSERT_FALSE(outcome.answer);
      EXPECT_EQ(outcome.answer.error().text, c.error);
      EXPECT_EQ(outcome.refusal, Refusal::BadArguments);
      EXPECT_EQ(echo.runs, 0);
    }
  }
}

TEST(CommandTable, UnknownCommandRunsNothing) {
  EchoTable echo;
  const Outcome outcome = echo.table.invoke("ech0", Json::object());
  ASSERT_FALSE(outcome.answer);
  EXPECT_EQ(outcome.answer.error().text, "未知命令：ech0");
  EXPECT_EQ(outcome.refusal, Refusal::UnknownCommand);
  EXPECT_EQ(echo.runs, 0);
}

TEST(CommandTable, HandlerExceptionsBecomeErrorTexts) {
  CommandTable table;
  table.add({"boom", ThreadKind::Task, {}, [](const Json&) -> Result<OJson> {
               throw std::runtime_error("kaputt");
             }});
  // An int carries no message, so the error text ends without a reason, while the runtime_error
  // above adds its what() text. Both handlers had started, so refusal stays None.
  table.add({"weird", ThreadKind::Ui, {}, [](const Json&) -> Result<OJson> { throw 42; }});
  const Outcome boom = table.invoke("boom", Json::object());
  ASSERT_FALSE(boom.answer);
  EXPECT_EQ(boom.answer.error().text, "命令 boom 执行出错：kaputt");
  EXPECT_EQ(boom.refusal, Refusal::None);
  const Outcome weird = table.invoke("weird", Json::object());
  ASSERT_FALSE(weird.answer);
  EXPECT_EQ(weird.answer.error().text, "命令 weird 执行出错");
}

// Two task commands that each wait for the other can only both finish when the pool runs
// them at the same time.
TEST(CommandRunner, RunsTaskCommandsSideBySide) {
  std::mutex mutex;
  std::condition_variable cv;
  int arrived = 0;
  CommandTable table;
  table.add({"meet", ThreadKind::Task, {}, [&](const Json&) -> Result<OJson> {
               std::unique_lock lock(mutex);
               ++arrived;
               cv.notify_all();
               // Waiting releases the mutex, which lets the second handler in: the first counts 1
               // and waits, the second counts 2, and both return true. If they ran one after the
               // other, the first would give up after ten seconds and return false, so the test
               // would fail instead of hanging.
               const bool met = cv.wait_for(lock, std::chrono::seconds(10), [&] { return arrived >= 2; });
               return OJson(met);
             }});
  CommandRunner runner(table, 4);
  Outcome first, second;
  std::thread other([&] { first = runner.call("meet", Json::object()); });
  second = runner.call("meet", Json::object());
  // The variable first is written on the other thread and may be read only after this join.
  other.join();
  ASSERT_TRUE(first.answer && second.answer);
  EXPECT_TRUE(first.answer->get<bool>());
  EXPECT_TRUE(second.answer->get<bool>());
}

// "ui" commands all run on one dispatcher thread, one after another, never on a worker.
TEST(CommandRunner, RunsUiCommandsOnOneDispatcherThread) {
  std::mutex mutex;
  std::set<std::thread::id> ui_threads;
  std::set<std::thread::id> task_threads;
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  CommandTable table;
  table.add({"ui", ThreadKind::Ui, {}, [&](const Json&) -> Result<OJson> {
               // The counter passes 1 only if a second handler enters before the first leaves; the
               // sleep widens that window.
               if (++inside > 1) overlapped = true;
               std::this_thread::sleep_for(std::chrono::milliseconds(5));
               {
                 std::lock_guard lock(mutex);
                 ui_threads.insert(std::this_thread::get_id());
               }
               --inside;
               return OJson(nullptr);
             }});
  table.add({"task", ThreadKind::Task, {}, [&](const Json&) -> Result<OJson> {
               std::lock_guard lock(mutex);
               task_threads.insert(std::this_thread::get_id());
               return OJson(nullptr);
             }});
  {
    CommandRunner runner(table, 4);
    std::vector<std::thread> callers;
    // Odd i call ui and even i call task: three calls of each from six threads.
    for (int i = 0; i < 6; ++i)
      callers.emplace_back([&runner, i] { runner.call(i % 2 ? "ui" : "task", Json::object()); });
    for (auto& t : callers) t.join();
  }
  EXPECT_EQ(ui_threads.size(), 1u);
  EXPECT_FALSE(overlapped);
  EXPECT_EQ(task_threads.count(*ui_threads.begin()), 0u);
}

TEST(CommandRunner, RefusesBeforeQueueing) {
  EchoTable echo;
  CommandRunner runner(echo.table, 2);
  const Outcome unknown = runner.call("nope", Json::object());
  EXPECT_EQ(unknown.refusal, Refusal::UnknownCommand);
  const Outcome bad = runner.call("echo", Json::parse(R"({"path":1})"));
  EXPECT_EQ(bad.refusal, Refusal::BadArguments);
  EXPECT_EQ(echo.runs, 0);
}

}  // namespace
}  // namespace lm
