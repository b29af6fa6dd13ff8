/*
 * Fills the command table with thin adapters between JSON arguments and the program's functions.
 * Each handler takes its values out of the argument object, calls the function that does the work
 * and turns the result into a JSON answer or an error text. The handlers rely on the table having
 * checked the listed arguments first, so they read required members with at() and no test of their
 * own. Those that need shared state hold a reference to the one ShellContext, which they read at
 * call time, not at registration.
 */
#include "shell/commands.h"

#include "core/paths.h"
#include "core/settings.h"
#include "hw/detect.h"
#include "jobs/precheck.h"
#include "jobs/start.h"
#include "media/tools.h"
#include "net/component.h"
#include "render/thumbnail.h"
#include "shell/environment.h"

namespace lm {
namespace {

// Counted from the moment the install_update handler asks for the exit, which is before its answer
// has left. With no delay the program could end before the page hears that the update succeeded.
constexpr auto kUpdateHandOver = std::chrono::milliseconds(1200);

OJson null_answer() { return OJson(nullptr); }

// A command with nothing to report answers JSON null on success, so the caller tells success from
// failure by the error alone.
Result<OJson> from_status(const Status& status) {
  if (!status) return fail(status.error());
  return null_answer();
}

// Treats a missing member and an explicit null alike. Any other non-string value makes get()
// throw, so a name read here should be listed as TextOrNull, which lets the argument check refuse
// it first.
std::optional<std::string> optional_text(const Json& args, const char* name) {
  const auto it = args.find(name);
  if (it == args.end() || it->is_null()) return std::nullopt;
  return it->get<std::string>();
}

void add(CommandTable& table, std::string name, ThreadKind kind, std::vector<ArgSpec> args,
         CommandHandler handler) {
  table.add({std::move(name), kind, std::move(args), std::move(handler)});
}

void register_settings(CommandTable& table, ShellContext& shell) {
  const auto task = ThreadKind::Task;
  add(table, "get_env", task, {}, [&shell](const Json&) -> Result<OJson> { return get_env(shell.backend); });
  add(table, "load_config", task, {}, [](const Json&) -> Result<OJson> { return load_config(); });
  // Any makes cfg required but leaves its type open: a call without it is refused, while {"cfg":
  // null} reaches save_config(), whose error is passed on. On success the answer is the path it
  // returned.
  add(table, "save_config", task, {{"cfg", ArgType::Any}}, [](const Json& args) -> Result<OJson> {
    auto path = save_config(args.at("cfg"));
    if (!path) return fail(path.error());
    return OJson(*path);
  });
  add(table, "scan_dir", task, {{"path", ArgType::Text}},
      [](const Json& args) { return scan_dir(args.at("path").get<std::string>()); });
  add(table, "cache_info", task, {}, [](const Json&) -> Result<OJson> { return cache_info(); });
  // The answer is the value clear_cache() returned, or its error text.
  add(table, "clear_cache", task, {}, [](const Json&) -> Result<OJson> {
    auto deleted = clear_cache();
    if (!deleted) return fail(deleted.error());
    return OJson(*deleted);
  });
}

void register_desktop(CommandTable& table, ShellContext& shell) {
  add(table, "pick_folder", ThreadKind::Task, {{"title", ArgType::Text}, {"initial", ArgType::TextOrNull}},
      [&shell](const Json& args) -> Result<OJson> {
        const auto title = args.at("title").get<std::string>();
        const auto initial = optional_text(args, "initial");
        std::optional<std::string> chosen;
        // The shell's picker can only return a folder or nothing, while the desktop's own can also
        // fail. Both branches end in the same optional, so the steps after them need not know
        // which one ran.
        if (shell.pick_folder) {
          chosen = shell.pick_folder(title, initial);
        } else {
          auto picked = pick_folder(title, initial);
          if (!picked) return fail(picked.error());
          chosen = std::move(*picked);
        }
        // No folder chosen is a normal answer of null, not an error.
        if (!chosen) return null_answer();
        return OJson(*chosen);
      });
  add(table, "open_path", ThreadKind::Task, {{"path", ArgType::Text}}, [&shell](const Json& args) {
    return from_status(open_path(args.at("path").get<std::string>(), shell.desktop));
  });
  add(table, "open_file", ThreadKind::Task, {{"path", ArgType::Text}}, [&shell](const Json& args) {
    return from_status(open_file(args.at("path").get<std::string>(), shell.desktop));
  });
  add(table, "video_thumbnail", ThreadKind::Task, {{"path", ArgType::Text}},
      [&shell](const Json& args) -> Result<OJson> {
        // The ffmpeg path is asked of the backend on every call, so the handler holds no copy that
        // could go stale.
        auto url = video_thumbnail(shell.backend.tools().ffmpeg, args.at("path").get<std::string>(), cache_dir());
        if (!url) return fail(url.error());
        return OJson(*url);
      });
  add(table, "open_external", ThreadKind::Ui, {{"url", ArgType::Text}}, [&shell](const Json& args) {
    return from_status(open_external(args.at("url").get<std::string>(), shell.desktop));
  });
}

using StartFn = Result<OJson> (*)(AppState&, const Backend&, HardwareCache&, std::shared_ptr<EventSink>, const Json&);

void register_jobs(CommandTable& table, ShellContext& shell) {
  // The three start functions share one signature, so one loop can register them with the same
  // argument list and thread kind.
  const std::pair<const char*, StartFn> starts[] = {
      {"start_single", start_single}, {"start_multi", start_multi}, {"start_transcode", start_transcode}};
  for (const auto& [name, start] : starts) {
    // start is captured by value because the array it comes from is gone once this function
    // returns. The event sink goes in as a shared_ptr, so a started job can hold its own share of
    // it; the tool commands further down only lend a raw pointer for the length of the call.
    add(table, name, ThreadKind::Task, {{"req", ArgType::Object}}, [&shell, start](const Json& args) {
      return start(shell.state, shell.backend, shell.hardware, shell.events, args.at("req"));
    });
  }
  // "frame" is optional: a caller that sends none gets the check without the fit counts.
  add(table, "precheck_materials", ThreadKind::Task,
      {{"dir", ArgType::Text},
       {"job", ArgType::TextOrNull},
       {"mode", ArgType::TextOrNull},
       {"titles", ArgType::ObjectOrNull}},
      [](const Json& args) -> Result<OJson> {
        // A missing or null job or mode becomes an empty string, so {"dir": "/a"} alone is a
        // complete call.
        const PrecheckPurpose purpose{optional_text(args, "job").value_or(""),
                                      optional_text(args, "mode").value_or("")};
        // value() supplies null when titles is missing, so read_title_count() sees the same input
        // for a missing member and an explicit null.
        auto titles = read_title_count(args.value("titles", Json(nullptr)));
        if (!titles) return fail(titles.error());
        std::optional<FitFrame> frame;
        // The argument list does not name frame, so the table neither requires it nor checks its
        // type. read_fit_frame() is what judges any value other than null.
        if (const auto it = args.find("frame"); it != args.end() && !it->is_null()) {
          auto read = read_fit_frame(*it);
          if (!read) return fail(read.error());
          frame = *read;
        }
        return precheck_materials(args.at("dir").get<std::string>(), purpose, *titles, frame);
      });
  add(table, "cancel_job", ThreadKind::Task, {},
      [&shell](const Json&) -> Result<OJson> { return OJson(shell.state.request_cancel()); });
}

void register_tools(CommandTable& table, ShellContext& shell) {
  add(table, "current_hardware", ThreadKind::Task, {},
      [&shell](const Json&) -> Result<OJson> { return current_hardware(shell.hardware); });
  // events may be null, in which case get() passes a null pointer on; the same holds for the two
  // install commands below.
  add(table, "detect_hardware", ThreadKind::Task, {},
      [&shell](const Json&) -> Result<OJson> { return detect_hardware(shell.hardware, shell.events.get()); });
  add(table, "install_ffmpeg", ThreadKind::Task, {},
      [&shell](const Json&) { return install_ffmpeg(shell.backend, shell.events.get()); });
  add(table, "install_update", ThreadKind::Task, {{"url", ArgType::Text}, {"version", ArgType::TextOrNull}},
      [&shell](const Json& args) {
        // The installer runs to its end on this worker thread. Only a successful result schedules
        // the exit; after a failure the program keeps running and the page gets the error.
        auto installed = shell.update_installer(args.at("url").get<std::string>(), optional_text(args, "version"),
                                                shell.events.get());
        // The new program is running: this one makes way once the page has had the answer.
        if (installed && shell.exit_after) shell.exit_after(kUpdateHandOver);
        return installed;
      });
  add(table, "ffmpeg_status", ThreadKind::Ui, {}, [](const Json&) -> Result<OJson> {
    const ToolPaths tools = locate_tools();
    OJson out;
    // Both programs must be found for ok to be true. The two paths are reported either way, so the
    // page can show what was looked at when ok is false.
    out["ok"] = tool_found(tools.ffmpeg) && tool_found(tools.ffprobe);
    out["ffmpeg"] = tools.ffmpeg;
    out["ffprobe"] = tools.ffprobe;
    return out;
  });
}

}  // namespace

// The order of the groups matters only if two of them use the same name: the later entry then
// replaces the earlier one.
void register_commands(CommandTable& table, ShellContext& shell) {
  register_settings(table, shell);
  register_desktop(table, shell);
  register_jobs(table, shell);
  register_tools(table, shell);
}

}  // namespace lm
