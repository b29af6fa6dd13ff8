#include "net/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

#include "core/text.h"

namespace lm {

namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kLimit{900};

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};
struct WriteDeleter {
  void operator()(archive* a) const { archive_write_free(a); }
};

std::string library_error(archive* a) {
  const char* text = archive_error_string(a);
  return text && *text ? std::string("解压失败：") + text : std::string("解压失败");
}

std::string refused(const std::string& name) {
  return "解压失败：压缩包里的条目会写到目标目录之外（" + lossy_utf8(name) + "）";
}

// The entry's path as relative components: nothing when it is absolute or climbs with "..".
// "." components and empty ones (doubled separators) are dropped.
std::optional<std::vector<std::string>> safe_components(const std::string& name) {
  if (name.empty() || name.front() == '/') return std::nullopt;
  std::vector<std::string> out;
  for (const std::string& part : split(name, '/')) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return std::nullopt;
    out.push_back(part);
  }
  return out;
}

// A symbolic link's target may neither be absolute nor contain "..": a relative target
// without ".." resolves inside the link's own folder, and chains of such links stay inside
// the destination too, whatever the archive creates first.
bool safe_link_target(const std::string& target) {
  if (target.empty() || target.front() == '/') return false;
  for (const std::string& part : split(target, '/'))
    if (part == "..") return false;
  return true;
}

const char* entry_name(archive_entry* entry) {
  const char* name = archive_entry_pathname_utf8(entry);
  return name ? name : archive_entry_pathname(entry);
}

std::string joined(const std::string& root, const std::vector<std::string>& parts) {
  std::string out = root;
  for (const std::string& p : parts) out += "/" + p;
  return out;
}

}  // namespace

Status extract_archive(const std::string& archive_path, ArchiveKind kind,
                       const std::string& destination) {
  return extract_archive_within(archive_path, kind, destination, kLimit);
}

Status extract_archive_within(const std::string& archive_path, ArchiveKind kind,
                              const std::string& destination, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::error_code ec;
  fs::create_directories(destination, ec);
  if (ec) return fail("目录创建失败（" + ec.message() + "）");
  // The canonical form: the library refuses to write through symbolic links, and the
  // destination's own path must not count as one.
  const std::string root = fs::canonical(destination, ec).string();
  if (ec) return fail("目录创建失败（" + ec.message() + "）");

  std::unique_ptr<archive, ReadDeleter> in(archive_read_new());
  if (!in) return fail("解压失败");
  switch (kind) {
    case ArchiveKind::SevenZip:
      archive_read_support_format_7zip(in.get());
      break;
    case ArchiveKind::Zip:
      archive_read_support_format_zip(in.get());
      break;
    case ArchiveKind::Unrecognised:
      return fail("不是可识别的压缩包");
    case ArchiveKind::Executable:
      return fail("这是一个可执行文件，不是压缩包");
  }
  if (archive_read_open_filename(in.get(), archive_path.c_str(), 65536) != ARCHIVE_OK)
    return fail(library_error(in.get()));

  std::unique_ptr<archive, WriteDeleter> out(archive_write_disk_new());
  if (!out) return fail("解压失败");
  // Our own checks below come first; these flags are the library's second line. Absolute
  // paths are ours (root + entry), so that flag is left out.
  archive_write_disk_set_options(out.get(), ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_SYMLINKS |
                                                ARCHIVE_EXTRACT_SECURE_NODOTDOT);

  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) return fail("解压超时");
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail(library_error(in.get()));

    const char* raw = entry_name(entry);
    const std::string name = raw ? raw : "";
    const auto parts = safe_components(name);
    if (!parts) return fail(refused(name));
    if (parts->empty()) continue;  // the archive's own root folder
    archive_entry_set_pathname(entry, joined(root, *parts).c_str());

    if (const char* link = archive_entry_hardlink(entry)) {
      const auto target = safe_components(link);
      if (!target || target->empty()) return fail(refused(name));
      archive_entry_set_hardlink(entry, joined(root, *target).c_str());
    }
    if (archive_entry_filetype(entry) == AE_IFLNK) {
      const char* target = archive_entry_symlink(entry);
      if (!target || !safe_link_target(target)) return fail(refused(name));
    }

    if (archive_write_header(out.get(), entry) < ARCHIVE_WARN)
      return fail(library_error(out.get()));
    if (archive_entry_size(entry) > 0) {
      const void* block = nullptr;
      size_t size = 0;
      la_int64_t offset = 0;
      for (;;) {
        const int rb = archive_read_data_block(in.get(), &block, &size, &offset);
        if (rb == ARCHIVE_EOF) break;
        if (rb < ARCHIVE_WARN) return fail(library_error(in.get()));
        if (archive_write_data_block(out.get(), block, size, offset) < ARCHIVE_WARN)
          return fail(library_error(out.get()));
      }
    }
    if (archive_write_finish_entry(out.get()) < ARCHIVE_WARN) return fail(library_error(out.get()));
  }
  if (archive_write_close(out.get()) < ARCHIVE_WARN) return fail(library_error(out.get()));
  return {};
}

}  // namespace lm
