#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <vector>

#include "core/job.h"
#include "core/paths.h"
#include "core/text.h"
#include "core/version.h"
#include "net/archive.h"
#include "net/download.h"
#include "net/installer.h"
#include "net/package.h"
#include "net/update_names.h"
#include "net/update_options.h"
#include "platform/file.h"
#include "platform/files.h"
#include "platform/native_path.h"
#include "platform/platform.h"

namespace lm {

namespace {

namespace fs = std::filesystem;

constexpr const char* kHead = "升级失败";
constexpr const char* kEvent = "lm://update";

std::string failure(const std::string& detail) { return installer_failure(kHead, detail); }

Status copy_bytes(platform::File& from, platform::File& to) {
  std::vector<char> buffer(262144);
  for (;;) {
    auto n = from.read(buffer.data(), buffer.size());
    if (!n) return fail(n.error());
    if (*n == 0) return {};
    if (auto written = to.write_all(buffer.data(), *n); !written) return written;
  }
}

// Copies the new program to a new file, runnable by its user. A copy that fails after the
// target was made is removed, never left half written.
Status copy_program(const std::string& source, const std::string& target) {
  auto in = platform::File::open_read(source);
  if (!in) return fail(in.error());
  auto out = platform::File::create_new(target, platform::File::Kind::Program);
  if (!out) return fail(out.error());
  Status copied = copy_bytes(*in, *out);
  if (Status closed = out->close(); !closed && copied) copied = closed;
  if (!copied) {
    std::error_code ec;
    fs::remove(platform::native_path(target), ec);
  }
  return copied;
}

struct Candidate {
  std::string path;
  std::optional<std::int64_t> version;
};

// Files of folder and of its sub-folders down to `levels` levels, depth first, names in
// byte order at every level. Links are not followed.
void collect(const fs::path& folder, int levels, std::vector<Candidate>& out) {
  std::vector<fs::directory_entry> entries;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(*it);
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return platform::utf8_path(a.path().filename()) < platform::utf8_path(b.path().filename());
  });
  const std::string suffix = ascii_lower(platform::executable_suffix());
  for (const auto& entry : entries) {
    const auto facts = platform::file_facts(platform::utf8_path(entry.path()), false);
    const platform::FileType type = facts ? facts->type : platform::FileType::Other;
    const std::string name = platform::utf8_path(entry.path().filename());
    if (type == platform::FileType::Folder) {
      if (levels > 1) collect(entry.path(), levels - 1, out);
    } else if (type == platform::FileType::Regular && ends_with(ascii_lower(name), suffix) &&
               has_program_magic(platform::utf8_path(entry.path()))) {
      out.push_back({platform::utf8_path(entry.path()), version_from_name(name)});
    }
  }
}

std::optional<std::string> pick_program(const std::string& unpacked) {
  std::vector<Candidate> found;
  collect(platform::native_path(unpacked), 3, found);
  const Candidate* best = nullptr;
  for (const Candidate& c : found) {
    if (!best || (c.version && (!best->version || *c.version > *best->version))) best = &c;
  }
  if (!best) return std::nullopt;
  return best->path;
}

std::string move_error(const platform::MoveResult& moved) {
  return platform::error_text(moved.outcome == platform::MoveOutcome::NameTaken ? EEXIST : moved.code);
}

// Puts the new program in the running one's place under the same name, so that every way the
// user starts it (a shortcut, the uninstaller's entry) keeps working: the new one is written
// beside it first, the running one moves aside (a running program may be renamed, never
// overwritten), the new one moves into its name and is started. Whatever fails puts the old
// one back. The one moved aside goes at the next start.
Status replace_running(const std::string& program, const std::string& running, EventSink* events) {
  const std::string folder = parent_folder(running);
  const std::string name = file_name(running);
  const std::string staged = join_path(folder, aside_name(name, "new"));
  if (auto copied = copy_program(program, staged); !copied)
    return fail(failure("写入程序目录失败（" + copied.error().text + "）"));
  const std::string aside = join_path(folder, aside_name(name, "old"));
  if (const auto moved = platform::move_no_replace(running, aside); moved.outcome != platform::MoveOutcome::Moved) {
    (void)platform::remove_file(staged);
    return fail(failure("写入程序目录失败（" + move_error(moved) + "）"));
  }
  if (const auto placed = platform::move_no_replace(staged, running); placed.outcome != platform::MoveOutcome::Moved) {
    (void)platform::move_no_replace(aside, running);
    (void)platform::remove_file(staged);
    return fail(failure("写入程序目录失败（" + move_error(placed) + "）"));
  }
  emit_text(events, kEvent, "升级完成，正在启动新版本…");
  if (auto started = platform::launch_detached(running, {}); !started) {
    if (platform::remove_file(running)) (void)platform::move_no_replace(aside, running);
    return fail(failure("启动新版本失败（" + started.error().text + "）"));
  }
  return {};
}

Status verify_signature(const UpdateOptions& options, const std::string& url,
                        const std::string& package, const std::string& work) {
  const std::string sig_file = join_path(work, "update.sig");
  if (!download_file(url + ".sig", sig_file, nullptr)) return fail(failure("签名缺失"));
  std::ifstream in(platform::native_path(sig_file), std::ios::binary);
  const std::string signature((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
  if (!signature_valid(package, signature, options.public_key_hex))
    return fail(failure("签名校验失败"));
  return {};
}

// Everything after the work folder exists; the caller removes it whatever happens.
Result<std::string> run_update(const UpdateOptions& options, const std::string& url, const std::string& running,
                               const std::string& work, EventSink* events) {
  emit_text(events, kEvent, "正在下载升级包，请稍候…");
  const std::string package = join_path(work, "update.download");
  std::optional<std::uint64_t> last_mib;
  const auto progress = [&](std::uint64_t total, bool has_length, std::uint64_t length) {
    if (last_mib && *last_mib == total / 1048576) return;
    last_mib = total / 1048576;
    emit_text(events, kEvent,
              download_progress_text("正在下载升级包：", total, has_length, length));
  };
  if (!download_file(url, package, progress)) return fail(failure("下载未完成，请检查网络后重试"));
  if (auto signed_ok = verify_signature(options, url, package, work); !signed_ok)
    return fail(signed_ok.error());

  std::string program = package;
  const ArchiveKind kind = package_kind(package);
  if (kind == ArchiveKind::Unrecognised)
    return fail(failure("升级包格式不正确，请联系客服获取最新版"));
  if (kind != ArchiveKind::Executable) {
    emit_text(events, kEvent, "正在解压升级包…");
    const std::string unpacked = join_path(work, "out");
    if (auto done = extract_archive(package, kind, unpacked); !done)
      return fail(failure(done.error().text));
    auto picked = pick_program(unpacked);
    if (!picked) return fail(failure("升级包里没有找到程序文件"));
    program = *picked;
  }

  // The version the signature covers: the one inside the program itself.
  const auto offered = stamped_version(program);
  if (!offered) return fail(failure("升级包里的程序没有版本信息"));
  if (!later_version(*offered, options.version))
    return fail(failure("升级包的版本 " + display_version(*offered) + " 不比当前版本 " +
                        display_version(options.version) + " 新"));

  emit_text(events, kEvent, "正在安装升级包…");
  if (auto replaced = replace_running(program, running, events); !replaced) return fail(replaced.error());
  return running;
}

Result<OJson> update(const UpdateOptions& options, const std::string& raw_url, EventSink* events) {
  const std::string url = trim(raw_url);
  if (url.size() <= 6 || !(starts_with(url, "http://") || starts_with(url, "https://")))
    return fail(failure("更新日志里的地址不正确，请联系客服获取最新版"));
  if (!options.running_exe) return fail(failure("找不到正在运行的程序"));
  // Checked before anything is downloaded: without it the new copy could never be written.
  if (!platform::writable_by_user(options.program_dir)) return fail(failure("程序目录不可写"));

  auto work = make_job_temp_dir("update");
  if (!work) return fail(failure("临时目录创建失败（" + work.error().text + "）"));
  auto target = run_update(options, url, *options.running_exe, *work, events);
  remove_job_temp_dir(*work);
  if (!target) return fail(target.error());
  OJson out = OJson::object();
  out["ok"] = true;
  out["path"] = *target;
  return out;
}

}  // namespace

Result<OJson> install_update_with(const UpdateOptions& options, const std::string& url,
                                  const std::optional<std::string>&, EventSink* events) {
  return shaped_installer_answer(kHead, [&] { return update(options, url, events); });
}

}  // namespace lm
