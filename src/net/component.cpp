/*
 * Gets a working ffmpeg and ffprobe pair and points the Backend at it. If the given ToolPaths
 * already name two found tools, they are used as they are. Otherwise one 7z archive is downloaded
 * into a job temp folder, compared with its SHA-256 digest, unpacked, checked and moved into bin
 * under local_dir(). The order matters: unpacking waits for the digest and moving waits for the
 * program check, so an archive that fails either one leaves bin untouched.
 */
#include "net/component.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/job.h"
#include "core/paths.h"
#include "core/text.h"
#include "media/tools.h"
#include "net/archive.h"
#include "net/component_with.h"
#include "net/download.h"
#include "net/installer.h"
#include "net/package.h"
#include "net/provision.h"
#include "platform/files.h"
#include "platform/native_path.h"
#include "platform/platform.h"

namespace lm {

namespace {

namespace fs = std::filesystem;

constexpr const char* kHead = "组件安装失败";
constexpr const char* kEvent = "lm://ffmpeg";

// The head must come first: shaped_installer_answer cuts an error that does not begin with it down
// to the bare head, and the detail is lost.
std::string failure(const std::string& detail) { return installer_failure(kHead, detail); }

// An error while asking counts as "no file", since this overload returns false instead of
// throwing.
bool regular_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool holds_tools(const fs::path& folder) {
  const std::string suffix = platform::executable_suffix();
  return regular_file(folder / platform::native_path("ffmpeg" + suffix)) &&
         regular_file(folder / platform::native_path("ffprobe" + suffix));
}

// Reads all names before returning, so a caller can move entries without disturbing a running
// iteration. Sorting makes the choice of folder independent of the file system's order. A listing
// error ends the loop with the names read so far.
std::vector<std::string> names_in(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(platform::utf8_path(it->path().filename()));
  std::sort(names.begin(), names.end());
  return names;
}

// The folder holding both tools: the unpacked root itself, or its first sub-folder (in byte
// order of names) that does. Only this one level is searched.
std::optional<std::string> find_tool_folder(const fs::path& unpacked) {
  // The empty string stands for the root itself; download_and_place branches on it.
  if (holds_tools(unpacked)) return "";
  for (const std::string& name : names_in(unpacked)) {
    const auto facts = platform::file_facts(platform::utf8_path(unpacked / platform::native_path(name)), false);
    if (facts && facts->type == platform::FileType::Folder &&
        holds_tools(unpacked / platform::native_path(name)))
      return name;
  }
  return std::nullopt;
}

// Moves src to dst, replacing whatever dst was; the old one is set aside in the work folder
// first so that a failed move can put it back.
Status move_replacing(const fs::path& src, const fs::path& dst, const fs::path& work) {
  std::error_code ec;
  // The random part keeps set-aside items apart, since several moves can share one work folder.
  const fs::path old = work / platform::native_path("replaced_" + random_token(8));
  const bool had_old = platform::check_path(platform::utf8_path(dst)).state != platform::PathState::Missing;
  if (had_old) {
    fs::rename(dst, old, ec);
    if (ec) return fail(failure("组件移动失败（" + ec.message() + "）"));
  }
  fs::rename(src, dst, ec);
  if (ec) {
    std::error_code ignored;
    // The put-back's own error is dropped, so the message still gives the reason the move itself
    // failed.
    if (had_old) fs::rename(old, dst, ignored);
    return fail(failure("组件移动失败（" + ec.message() + "）"));
  }
  return {};
}

// Each tool must start with the platform's program magic before its mode is set to exactly 0755;
// fs::permissions replaces the old bits by default.
Status make_runnable(const fs::path& folder) {
  const std::string suffix = platform::executable_suffix();
  for (const char* tool : {"ffmpeg", "ffprobe"}) {
    const fs::path file = folder / platform::native_path(tool + suffix);
    if (!has_program_magic(platform::utf8_path(file)))
      return fail(failure(std::string("解压后的 ") + tool + suffix + " 不是可执行程序"));
    std::error_code ec;
    fs::permissions(file, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                              fs::perms::others_read | fs::perms::others_exec, ec);
    if (ec) return fail(failure("设置执行权限失败（" + ec.message() + "）"));
  }
  return {};
}

OJson answer(const std::string& dir, const std::string& ffmpeg, const std::string& ffprobe) {
  OJson out = OJson::object();
  out["ok"] = true;
  out["dir"] = dir;
  out["ffmpeg"] = ffmpeg;
  out["ffprobe"] = ffprobe;
  return out;
}

// Steps after the work folder exists; the caller removes it whatever happens.
Result<std::string> download_and_place(const ComponentSource& source, const std::string& work,
                                       EventSink* events) {
  emit_text(events, kEvent, "正在下载组件，请稍候…");
  const std::string archive_file = join_path(work, "ffmpeg.7z");
  std::uint64_t last_mib = 0;
  // Comparing whole MiB drops a call whose number was already shown. If the last line was at 5.0
  // MiB, the closing call at 5.5 MiB gives 5 again and stays silent. A file under 1 MiB gives 0,
  // the starting value, so it shows no count.
  const auto progress = [&](std::uint64_t total, bool has_length, std::uint64_t length) {
    if (total / 1048576 == last_mib) return;
    last_mib = total / 1048576;
    emit_text(events, kEvent, download_progress_text("正在下载组件：", total, has_length, length));
  };
  if (!download_file(source.url, archive_file, progress)) return fail(failure("下载未完成"));

  // Nothing downloaded is unpacked, let alone run, before it matches the provisioned digest.
  const auto digest = file_sha256_hex(archive_file);
  // The comparison is exact and file_sha256_hex writes lower-case digits, so the expected digest
  // has to be lower case too. An unreadable file ends with the same text as a mismatch.
  if (!digest || *digest != source.sha256) return fail(failure("校验失败"));

  emit_text(events, kEvent, "正在解压组件…");
  const fs::path unpacked = platform::native_path(work) / "unpacked";
  if (auto done =
          extract_archive(archive_file, ArchiveKind::SevenZip, platform::utf8_path(unpacked));
      !done)
    return fail(failure(done.error().text));

  const auto found = find_tool_folder(unpacked);
  if (!found) return fail(failure("解压后未找到 ffmpeg" + platform::executable_suffix()));
  if (auto ok = make_runnable(unpacked / platform::native_path(*found)); !ok)
    return fail(ok.error());

  const fs::path target = platform::native_path(local_dir()) / "bin";
  if (auto made = platform::make_private_dirs(platform::utf8_path(target)); !made)
    return fail(failure("目录创建失败（" + made.error().text + "）"));
  // With the tools at the root, each entry moves into bin on its own, and a failure part-way
  // leaves the earlier ones there. Otherwise the found folder moves as a whole and its siblings
  // stay in the work folder.
  if (found->empty()) {
    for (const std::string& name : names_in(unpacked))
      if (auto moved =
              move_replacing(unpacked / platform::native_path(name),
                             target / platform::native_path(name), platform::native_path(work));
          !moved)
        return fail(moved.error());
    return platform::utf8_path(target);
  }
  if (auto moved =
          move_replacing(unpacked / platform::native_path(*found),
                         target / platform::native_path(*found), platform::native_path(work));
      !moved)
    return fail(moved.error());
  return platform::utf8_path(target / platform::native_path(*found));
}

Result<OJson> install(Backend& backend, EventSink* events, const ToolPaths& located) {
  if (tool_found(located.ffmpeg) && tool_found(located.ffprobe)) {
    emit_text(events, kEvent, "组件已就绪");
    backend.set_tools(located.ffmpeg, located.ffprobe);
    return answer(parent_folder(located.ffmpeg), located.ffmpeg, located.ffprobe);
  }
  emit_text(events, kEvent, "正在准备组件…");
  const auto source = component_address();
  if (!source) return fail(kHead);
  // Without a digest the download could not be checked, so this ends before a work folder is made.
  if (source->sha256.empty()) return fail(failure("缺少校验值"));

  auto work = make_job_temp_dir("ffmpeg");
  if (!work) return fail(failure("临时目录创建失败（" + work.error().text + "）"));
  auto tool_dir = download_and_place(*source, *work, events);
  if (tool_dir) {
    // Failing to record the folder is only reported as an event; the installation still counts as
    // done.
    if (auto stored = platform::write_tool_folder_value(*tool_dir); !stored)
      emit_text(events, kEvent, "注册表写入失败（不影响使用）：" + stored.error().text);
    emit_text(events, kEvent, "组件已就绪");
  }
  // Removal comes before the error return, so a failed download or unpacking does not leave its
  // files behind.
  remove_job_temp_dir(*work);
  if (!tool_dir) return fail(tool_dir.error());

  const std::string suffix = platform::executable_suffix();
  const std::string ffmpeg = join_path(*tool_dir, "ffmpeg" + suffix);
  const std::string ffprobe = join_path(*tool_dir, "ffprobe" + suffix);
  // Reached only after success, so a failed installation keeps the Backend's earlier tool pair.
  backend.set_tools(ffmpeg, ffprobe);
  return answer(*tool_dir, ffmpeg, ffprobe);
}

}  // namespace

Result<OJson> install_ffmpeg_with(Backend& backend, EventSink* events, const ToolPaths& located) {
  return shaped_installer_answer(kHead, [&] { return install(backend, events, located); });
}

Result<OJson> install_ffmpeg(Backend& backend, EventSink* events) {
  return install_ffmpeg_with(backend, events, locate_tools());
}

}  // namespace lm
