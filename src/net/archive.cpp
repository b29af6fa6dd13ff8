#include "net/archive.h"

#include <archive.h>
#include <archive_entry.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include "core/text.h"
#include "platform/files.h"
#include "platform/native_path.h"

namespace lm {

namespace {

namespace fs = std::filesystem;

constexpr std::chrono::seconds kLimit{900};

struct ReadDeleter {
  void operator()(archive* a) const { archive_read_free(a); }
};

std::string library_error(archive* a) {
  const char* text = archive_error_string(a);
  return text && *text ? std::string("解压失败：") + text : std::string("解压失败");
}

std::string refused(const std::string& name) {
  return "解压失败：压缩包里的条目会写到目标目录之外（" + lossy_utf8(name) + "）";
}

// The entry's path as relative components: nothing when it is absolute or climbs with "..".
// "." components and empty ones (doubled separators) are dropped. A colon is refused too:
// on Windows "C:x" as a component would name another drive or a stream of the file.
std::optional<std::vector<std::string>> safe_components(const std::string& name) {
  if (name.empty() || platform::is_absolute_path(name) || platform::is_path_separator(name.front()))
    return std::nullopt;
  std::vector<std::string> out;
  std::string part;
  for (std::size_t i = 0; i <= name.size(); ++i) {
    if (i < name.size() && !platform::is_path_separator(name[i])) {
      part += name[i];
      continue;
    }
    if (part == "..") return std::nullopt;
    if (part.find(':') != std::string::npos) return std::nullopt;
    if (!part.empty() && part != ".") out.push_back(part);
    part.clear();
  }
  return out;
}

// A symbolic link's target must itself be a safe relative path: a relative target without
// ".." resolves inside the link's own folder, and chains of such links stay inside the
// destination too, whatever the archive creates first.
bool safe_link_target(const std::string& target) {
  return !target.empty() && safe_components(target).has_value();
}

// UTF-8 of the library's wide text: UTF-16 where wchar_t has 16 bits (Windows), UTF-32
// elsewhere. Unpaired surrogates and values beyond Unicode become U+FFFD.
std::string utf8_of_wide(std::wstring_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = static_cast<char32_t>(text[i]);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
      const auto low = static_cast<char32_t>(text[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    append_utf8(out, c);
  }
  return out;
}

// A name the archive gives in up to three forms. Where wchar_t is UTF-16 (Windows) the wide
// form comes first: the library makes the narrow ones through the ANSI code page there, which
// loses most characters. Elsewhere the wide form is made from the narrow ones.
std::optional<std::string> text_of(const wchar_t* wide, const char* utf8, const char* local) {
  if (sizeof(wchar_t) == 2 && wide) return utf8_of_wide(wide);
  if (utf8) return std::string(utf8);
  if (local) return std::string(local);
  if (wide) return utf8_of_wide(wide);
  return std::nullopt;
}

std::string entry_name(archive_entry* entry) {
  return text_of(archive_entry_pathname_w(entry), archive_entry_pathname_utf8(entry),
                 archive_entry_pathname(entry))
      .value_or("");
}

fs::path joined(const fs::path& root, const std::vector<std::string>& parts) {
  fs::path out = root;
  for (const std::string& p : parts) out /= platform::native_path(p);
  return out;
}

// Reads the archive through a stream opened by its UTF-8 name: the library's own file
// opening takes narrow names in the ANSI code page on Windows.
struct Source {
  std::ifstream file;
  std::array<char, 65536> buffer{};
};

la_ssize_t read_source(archive*, void* data, const void** block) {
  auto* source = static_cast<Source*>(data);
  source->file.read(source->buffer.data(), source->buffer.size());
  *block = source->buffer.data();
  return source->file.bad() ? -1 : static_cast<la_ssize_t>(source->file.gcount());
}

// 7z keeps its index at the end of the file: the reader must be able to seek.
la_int64_t seek_source(archive*, void* data, la_int64_t offset, int whence) {
  auto* source = static_cast<Source*>(data);
  source->file.clear();
  const auto from = whence == SEEK_SET   ? std::ios::beg
                    : whence == SEEK_CUR ? std::ios::cur
                                         : std::ios::end;
  source->file.seekg(offset, from);
  if (!source->file) return ARCHIVE_FATAL;
  return static_cast<la_int64_t>(source->file.tellg());
}

Status io_failure(const std::string& what, const std::error_code& ec) {
  return fail(ErrorKind::Io, "解压失败：" + what + "（" + ec.message() + "）");
}

// Removes what stands at target unless it is a folder, so that an unpacked file replaces it
// instead of writing through a link.
void clear_place(const fs::path& target) {
  const auto facts = platform::file_facts(platform::utf8_path(target), false);
  if (facts && facts->type == platform::FileType::Folder) return;
  std::error_code ec;
  fs::remove(target, ec);
}

Status write_data(archive* in, const fs::path& target, int mode) {
  const auto unwritable = [&] {
    return fail(ErrorKind::Io, "解压失败：无法写入 " + platform::utf8_path(target.filename()));
  };
  clear_place(target);
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  if (!out) return unwritable();
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  for (;;) {
    const int rb = archive_read_data_block(in, &block, &size, &offset);
    if (rb == ARCHIVE_EOF) break;
    if (rb < ARCHIVE_WARN) return fail(library_error(in));
    out.seekp(offset);
    out.write(static_cast<const char*>(block), static_cast<std::streamsize>(size));
    if (!out) return unwritable();
  }
  out.close();
  if (!out) return unwritable();
  std::error_code ec;
  // Only the permission bits travel; on Windows they only decide whether the file is read-only.
  fs::permissions(
      target, static_cast<fs::perms>(mode & 0777) | fs::perms::owner_read | fs::perms::owner_write,
      ec);
  return {};
}

Status write_entry(archive* in, archive_entry* entry, const fs::path& root,
                   const std::vector<std::string>& parts) {
  const std::string name = entry_name(entry);
  const fs::path target = joined(root, parts);
  std::error_code ec;
  if (archive_entry_filetype(entry) == AE_IFDIR) {
    fs::create_directories(target, ec);
    return ec ? io_failure(name, ec) : Status{};
  }
  fs::create_directories(target.parent_path(), ec);
  if (ec) return io_failure(name, ec);
  if (const auto link = text_of(archive_entry_hardlink_w(entry), archive_entry_hardlink_utf8(entry),
                                archive_entry_hardlink(entry))) {
    const auto source = safe_components(*link);
    if (!source || source->empty()) return fail(refused(name));
    clear_place(target);
    fs::create_hard_link(joined(root, *source), target, ec);
    return ec ? io_failure(name, ec) : Status{};
  }
  switch (archive_entry_filetype(entry)) {
    case AE_IFLNK: {
      const auto link_target = text_of(archive_entry_symlink_w(entry),
                                       archive_entry_symlink_utf8(entry), archive_entry_symlink(entry));
      if (!link_target || !safe_link_target(*link_target)) return fail(refused(name));
      clear_place(target);
      fs::create_symlink(platform::native_path(*link_target), target, ec);
      return ec ? io_failure(name, ec) : Status{};
    }
    case AE_IFREG:
      return write_data(in, target, static_cast<int>(archive_entry_perm(entry)));
    default:
      return {};  // devices, pipes and sockets have no place in a download
  }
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
  fs::create_directories(platform::native_path(destination), ec);
  if (ec) return fail("目录创建失败（" + ec.message() + "）");
  // The canonical form, so that a link on the way to the destination does not count as one
  // of the archive's.
  const fs::path root = fs::canonical(platform::native_path(destination), ec);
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
  Source source;
  source.file.open(platform::native_path(archive_path), std::ios::binary);
  if (!source.file) return fail("解压失败：无法打开压缩包");
  archive_read_set_callback_data(in.get(), &source);
  archive_read_set_read_callback(in.get(), read_source);
  archive_read_set_seek_callback(in.get(), seek_source);
  if (archive_read_open1(in.get()) != ARCHIVE_OK) return fail(library_error(in.get()));

  for (;;) {
    if (std::chrono::steady_clock::now() >= deadline) return fail("解压超时");
    archive_entry* entry = nullptr;
    const int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return fail(library_error(in.get()));

    const std::string name = entry_name(entry);
    const auto parts = safe_components(name);
    if (!parts) return fail(refused(name));
    if (parts->empty()) continue;  // the archive's own root folder
    if (Status written = write_entry(in.get(), entry, root, *parts); !written) return written;
  }
  return {};
}

}  // namespace lm
