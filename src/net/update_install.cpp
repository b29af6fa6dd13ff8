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
#include "net/archive.h"
#include "net/download.h"
#include "net/installer.h"
#include "net/package.h"
#include "net/update_names.h"
#include "net/update_options.h"
#include "platform/file.h"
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

// Copies the new program to target with mode 0755. Overwriting the running program fails
// (the system refuses to write a busy executable), which the caller answers with another name.
// A copy that fails after the target was opened is removed, never left half written.
Status copy_program(const std::string& source, const std::string& target) {
  auto in = platform::File::open_read(source);
  if (!in) return fail(in.error());
  auto out = platform::File::create(target, platform::File::Kind::Program);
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
    const fs::file_status st = entry.symlink_status(ec);
    const std::string name = platform::utf8_path(entry.path().filename());
    if (fs::is_directory(st)) {
      if (levels > 1) collect(entry.path(), levels - 1, out);
    } else if (fs::is_regular_file(st) && ends_with(ascii_lower(name), suffix) &&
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

bool same_file(const std::string& a, const std::string& b) {
  std::error_code ec;
  return fs::equivalent(platform::native_path(a), platform::native_path(b), ec) && !ec;
}

void write_marker(const std::string& old_program) {
  // The data folder may not exist yet on a first run; the marker must not get lost.
  std::error_code ec;
  fs::create_directories(platform::native_path(data_dir()), ec);
  std::ofstream out(platform::native_path(update_marker_path()),
                    std::ios::binary | std::ios::trunc);
  out << old_program;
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
Result<std::string> run_update(const UpdateOptions& options, const std::string& url,
                               const std::string& version, const std::string& work,
                               EventSink* events) {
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

  const auto v = short_version(version);
  std::string name;
  if (v)
    name = versioned_name(*v);
  else if (version_from_name(file_name(program)))
    name = file_name(program);
  else
    name = versioned_name(options.display_version);
  std::string target = join_path(options.program_dir, name);

  emit_text(events, kEvent, "正在安装升级包…");
  if (auto first = copy_program(program, target); !first) {
    const std::string fallback =
        join_path(options.program_dir, LUMERRA_UPDATE_PREFIX + v.value_or(options.display_version) +
                                           "." + random_token(4) + platform::executable_suffix());
    if (!copy_program(program, fallback))
      return fail(failure("写入程序目录失败（" + first.error().text + "）"));
    target = fallback;
  }

  if (options.running_exe && !same_file(*options.running_exe, target))
    write_marker(*options.running_exe);
  emit_text(events, kEvent, "升级完成，正在启动新版本…");
  if (auto started = platform::launch_detached(target, {}); !started)
    return fail(failure("启动新版本失败（" + started.error().text + "）"));
  return target;
}

Result<OJson> update(const UpdateOptions& options, const std::string& raw_url,
                     const std::optional<std::string>& version, EventSink* events) {
  const std::string url = trim(raw_url);
  if (url.size() <= 6 || !(starts_with(url, "http://") || starts_with(url, "https://")))
    return fail(failure("更新日志里的地址不正确，请联系客服获取最新版"));
  // Checked before anything is downloaded: without it the new copy could never be written.
  if (!platform::writable_by_user(options.program_dir)) return fail(failure("程序目录不可写"));

  auto work = make_job_temp_dir("update");
  if (!work) return fail(failure("临时目录创建失败（" + work.error().text + "）"));
  auto target = run_update(options, url, version.value_or(""), *work, events);
  remove_job_temp_dir(*work);
  if (!target) return fail(target.error());
  OJson out = OJson::object();
  out["ok"] = true;
  out["path"] = *target;
  return out;
}

}  // namespace

Result<OJson> install_update_with(const UpdateOptions& options, const std::string& url,
                                  const std::optional<std::string>& version, EventSink* events) {
  return shaped_installer_answer(kHead, [&] { return update(options, url, version, events); });
}

}  // namespace lm
