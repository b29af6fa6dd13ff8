// Compiled into test builds only (see CMakeLists.txt); other builds link no_test_hooks.cpp.
#include "shell/test_hooks.h"

#include <chrono>
#include <fstream>
#include <thread>
#include <utility>

#include "core/job.h"
#include "platform/native_path.h"
#include "platform/platform.h"
#include "platform/process.h"

namespace lm {

namespace {

void report(const std::string& text) {
  const auto path = platform::env("LUMERRA_TEST_REPORT");
  if (!path) return;
  std::ofstream(platform::native_path(*path), std::ios::app) << text << "\n";
}

Result<JobStats> sleeping_job(const JobContext& ctx, const std::string& marker, bool obey) {
  platform::RunOptions options;
  // The shell says when it runs, then becomes the sleep: "job started" means the child exists.
  options.command = {"sh", {"-c", "echo; exec sleep \"$0\"", marker}};
  if (obey) options.cancel = ctx.cancel.get();
  bool started = false;
  options.on_stdout = [&](std::string_view) {
    if (!std::exchange(started, true)) report("job started");
  };
  auto ran = platform::run_process(options);
  if (!ran) return fail(ran.error());
  // A stopping program kills the children itself: like a real job, this one then reads its
  // child's end as the stop, and an ignoring one goes on regardless.
  if (!ctx.cancelled()) return JobStats{};
  while (!obey) std::this_thread::sleep_for(std::chrono::seconds(1));
  // Stands for a job removing its temporary folder: the program must wait for this.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  report("job wound down");
  return cancelled();
}

}  // namespace

std::string install_window_test_hooks(CommandTable& table, ShellContext& shell, Window& window) {
  table.add({"test_report", ThreadKind::Task, {{"text", ArgType::Text}}, [](const Json& args) -> Result<OJson> {
               report(args.at("text").get<std::string>());
               return OJson(nullptr);
             }});
  table.add({"test_emit", ThreadKind::Task, {{"name", ArgType::Text}, {"count", ArgType::Any}},
             [&shell](const Json& args) -> Result<OJson> {
               const int count = args.at("count").get<int>();
               for (int i = 0; i < count; ++i) shell.events->emit(args.at("name").get<std::string>(), OJson{{"seq", i}});
               return OJson(nullptr);
             }});
  table.add({"test_close", ThreadKind::Ui, {}, [&window](const Json&) -> Result<OJson> {
               window.request_close();
               return OJson(nullptr);
             }});
  table.add({"test_job", ThreadKind::Task, {{"marker", ArgType::Text}, {"mode", ArgType::Text}},
             [&shell](const Json& args) -> Result<OJson> {
               const auto marker = args.at("marker").get<std::string>();
               const bool obey = args.at("mode").get<std::string>() == "obey";
               JobContext ctx;
               ctx.events = shell.events;
               ctx.job = "test";
               return shell.state.start_job(ctx, [marker, obey](const JobContext& c) {
                 return sleeping_job(c, marker, obey);
               });
             }});
  const auto script_path = platform::env("LUMERRA_TEST_SCRIPT");
  if (!script_path) return {};
  std::ifstream in(platform::native_path(*script_path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace lm
