// Files placed where others may look. On Windows the lock is the share mode: the creator
// keeps its handle open with write access and lets others only read, so an exclusive open
// by anyone else fails for as long as the creator lives.
#include "platform/files.h"

#include <windows.h>
#include <aclapi.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <utility>

#include "platform/common/random_name.h"
#include "platform/platform.h"
#include "platform/win/security.h"
#include "platform/win/wide.h"

namespace lm::platform {
namespace {

// Kernel handles fit in 32 bits (they are shared with 32-bit processes), so the interface's
// int holds them; -1 stays INVALID_HANDLE_VALUE.
HANDLE to_handle(int fd) { return reinterpret_cast<HANDLE>(static_cast<std::intptr_t>(fd)); }
int from_handle(HANDLE h) { return static_cast<int>(reinterpret_cast<std::intptr_t>(h)); }

void close_fd(int& fd) {
  if (fd != -1) ::CloseHandle(to_handle(fd));
  fd = -1;
}

// A new file (never an existing name, never through a link), locked from its first moment:
// others may read, write (ffmpeg fills a part file through its C runtime, whose opens do not
// share deletion, so this handle asks for no DELETE right), rename or delete it, but never
// open it exclusively.
HANDLE create_locked(const std::string& path) {
  return ::CreateFileW(win::widen(path).c_str(), GENERIC_READ | GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

bool same_file(HANDLE a, HANDLE b) {
  BY_HANDLE_FILE_INFORMATION x{}, y{};
  return ::GetFileInformationByHandle(a, &x) && ::GetFileInformationByHandle(b, &y) &&
         x.dwVolumeSerialNumber == y.dwVolumeSerialNumber && x.nFileIndexHigh == y.nFileIndexHigh &&
         x.nFileIndexLow == y.nFileIndexLow;
}

// The byte copy of fill_from; the error is the system's code.
DWORD copy_bytes(HANDLE in, HANDLE out) {
  std::string buffer(1 << 16, '\0');
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(in, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr)) return ::GetLastError();
    if (got == 0) return ERROR_SUCCESS;
    for (DWORD done = 0; done < got;) {
      DWORD wrote = 0;
      if (!::WriteFile(out, buffer.data() + done, got - done, &wrote, nullptr)) return ::GetLastError();
      done += wrote;
    }
  }
}

std::wstring volume_root(const std::string& path) {
  wchar_t root[MAX_PATH + 1];
  if (!::GetVolumePathNameW(win::widen(path).c_str(), root, MAX_PATH + 1)) return {};
  return root;
}

constexpr const char* kNoteStream = ":lumerra.note";

bool notes_supported(const std::string& path) {
  const std::wstring root = volume_root(path);
  DWORD flags = 0;
  return !root.empty() &&
         ::GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, nullptr, &flags, nullptr, 0) &&
         (flags & FILE_NAMED_STREAMS) != 0;
}

}  // namespace

Result<OwnedFile> OwnedFile::create(const std::string& folder, const std::string& prefix,
                                    const std::string& suffix) {
  for (int attempt = 0;; ++attempt) {
    // Joined as text: std::filesystem would read the UTF-8 bytes in the ANSI code page.
    const bool separated = !folder.empty() && (folder.back() == '\\' || folder.back() == '/');
    const std::string path = folder + (separated || folder.empty() ? "" : "\\") + prefix + random_name_part() + suffix;
    const HANDLE h = create_locked(path);
    if (h != INVALID_HANDLE_VALUE) return OwnedFile(from_handle(h), path);
    const DWORD code = ::GetLastError();
    if ((code != ERROR_FILE_EXISTS && code != ERROR_ALREADY_EXISTS) || attempt == 15)
      return fail(win::error_message(code));
  }
}

OwnedFile::OwnedFile(OwnedFile&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

OwnedFile& OwnedFile::operator=(OwnedFile&& other) noexcept {
  if (this != &other) {
    close_fd(fd_);
    fd_ = std::exchange(other.fd_, -1);
    path_ = std::move(other.path_);
  }
  return *this;
}

OwnedFile::~OwnedFile() { close_fd(fd_); }

Status OwnedFile::fill_from(const std::string& source) {
  win::Handle in(::CreateFileW(win::widen(source).c_str(), GENERIC_READ,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                               FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!in.valid()) return fail(win::error_message(::GetLastError()));
  if (fd_ == -1) return fail(error_text(EBADF));
  const HANDLE out = to_handle(fd_);
  LARGE_INTEGER zero{};
  if (!::SetFilePointerEx(out, zero, nullptr, FILE_BEGIN) || !::SetEndOfFile(out))
    return fail(win::error_message(::GetLastError()));
  if (const DWORD code = copy_bytes(in.get(), out); code != ERROR_SUCCESS) return fail(win::error_message(code));
  if (!::FlushFileBuffers(out)) return fail(win::error_message(::GetLastError()));
  return {};
}

void OwnedFile::discard() {
  if (fd_ == -1) return;
  // Only our own file: the name may since have been moved into place or taken by another.
  win::Handle there(::CreateFileW(win::widen(path_).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  const bool ours = there.valid() && same_file(to_handle(fd_), there.get());
  there.reset();
  if (ours) ::DeleteFileW(win::widen(path_).c_str());
  close_fd(fd_);
}

MoveResult move_no_replace(const std::string& from, const std::string& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails on any existing name, a link included,
  // and without MOVEFILE_COPY_ALLOWED it stays on one volume.
  if (::MoveFileExW(win::widen(from).c_str(), win::widen(to).c_str(), 0)) return {MoveOutcome::Moved, 0};
  const DWORD code = ::GetLastError();
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS) return {MoveOutcome::NameTaken, EEXIST};
  return {MoveOutcome::Failed, win::errno_from(code)};
}

std::size_t max_name_bytes(const std::string& folder) {
  // The limit counts UTF-16 units; a name of that many UTF-8 bytes never has more units.
  const std::wstring root = volume_root(folder);
  DWORD longest = 0;
  if (root.empty() || !::GetVolumeInformationW(root.c_str(), nullptr, 0, nullptr, &longest, nullptr, nullptr, 0) ||
      longest == 0)
    return 255;
  return longest;
}

// The note is a named stream of the file, which follows renames and links; the copies this
// program makes (fill_from) copy only the data.
Result<bool> write_file_note(const std::string& path, const std::string& text) {
  if (!notes_supported(path)) return false;
  win::Handle stream(::CreateFileW(win::widen(path + kNoteStream).c_str(), GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_ALWAYS,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!stream.valid()) return fail(win::error_message(::GetLastError()));
  DWORD wrote = 0;
  if (!::WriteFile(stream.get(), text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr) || wrote != text.size())
    return fail(win::error_message(::GetLastError()));
  return true;
}

FileNote read_file_note(const std::string& path) {
  if (!notes_supported(path)) return {NoteState::Unsupported, {}};
  win::Handle stream(::CreateFileW(win::widen(path + kNoteStream).c_str(), GENERIC_READ,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!stream.valid()) return {NoteState::Absent, {}};
  char buf[256];
  DWORD got = 0;
  if (!::ReadFile(stream.get(), buf, sizeof buf, &got, nullptr)) return {NoteState::Absent, {}};
  return {NoteState::Present, std::string(buf, got)};
}

PathCheck check_path(const std::string& path) {
  // The attributes of a link are its own: the final link is not followed.
  if (::GetFileAttributesW(win::widen(path).c_str()) != INVALID_FILE_ATTRIBUTES) return {PathState::Present, 0};
  const DWORD code = ::GetLastError();
  if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return {PathState::Missing, 0};
  return {PathState::Unknown, win::errno_from(code)};
}

Result<FileLock> FileLock::acquire(const std::string& path) {
  const HANDLE h = create_locked(path);
  if (h == INVALID_HANDLE_VALUE) return fail(win::error_message(::GetLastError()));
  return FileLock(from_handle(h));
}

FileLock::FileLock(FileLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

FileLock& FileLock::operator=(FileLock&& other) noexcept {
  if (this != &other) {
    close_fd(fd_);
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

FileLock::~FileLock() { close_fd(fd_); }

bool is_locked(const std::string& path) {
  // An exclusive open fails while any live handle holds the file.
  win::Handle probe(::CreateFileW(win::widen(path).c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!probe.valid()) {
    const DWORD code = ::GetLastError();
    return code != ERROR_FILE_NOT_FOUND && code != ERROR_PATH_NOT_FOUND;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(probe.get(), &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
    return true;
  return false;
}

namespace {

// FILETIME counts 100 ns steps since 1601; the facts count nanoseconds since 1970.
std::int64_t unix_ns(const FILETIME& time) {
  constexpr std::int64_t kEpochGap = 116444736000000000;  // 1601 to 1970 in 100 ns steps
  const std::int64_t ticks =
      static_cast<std::int64_t>((static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime);
  return (ticks - kEpochGap) * 100;
}

FileType type_of(DWORD attributes, bool follow_links) {
  if (!follow_links && (attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return FileType::Other;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return FileType::Folder;
  if (attributes & FILE_ATTRIBUTE_DEVICE) return FileType::Other;
  return FileType::Regular;
}

}  // namespace

std::expected<FileFacts, int> file_facts(const std::string& path, bool follow_links) {
  // No access beyond the attributes, every sharing allowed: asking never disturbs the file's
  // users. Folders open only with backup semantics; a link is read itself when not followed.
  const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (follow_links ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
  const win::Handle h(::CreateFileW(win::widen(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                    flags, nullptr));
  if (!h.valid()) return std::unexpected(win::errno_from(::GetLastError()));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(h.get(), &info)) return std::unexpected(win::errno_from(::GetLastError()));
  FileFacts facts;
  facts.type = type_of(info.dwFileAttributes, follow_links);
  // A folder's size means nothing here, as on the Linux side it is the file system's own.
  facts.size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  facts.mtime_ns = unix_ns(info.ftLastWriteTime);
  facts.device = info.dwVolumeSerialNumber;
  facts.inode = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  return facts;
}

void take_folder_access(const std::string& path) {
  const std::wstring wide = win::widen(path);
  PACL old_dacl = nullptr;
  PSECURITY_DESCRIPTOR old = nullptr;
  if (::GetNamedSecurityInfoW(wide.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &old_dacl,
                              nullptr, &old) != ERROR_SUCCESS)
    return;
  // An empty list of its own, open to inheritance: what the folder passes on to files.
  ACL empty{};
  ::InitializeAcl(&empty, sizeof empty, ACL_REVISION);
  const DWORD set = ::SetNamedSecurityInfoW(const_cast<wchar_t*>(wide.c_str()), SE_FILE_OBJECT,
                                            DACL_SECURITY_INFORMATION | UNPROTECTED_DACL_SECURITY_INFORMATION,
                                            nullptr, nullptr, &empty, nullptr);
  if (set == ERROR_SUCCESS) {
    win::Handle readable(::CreateFileW(wide.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                       nullptr, OPEN_EXISTING, 0, nullptr));
    if (!readable.valid() && ::GetLastError() == ERROR_ACCESS_DENIED)
      ::SetNamedSecurityInfoW(const_cast<wchar_t*>(wide.c_str()), SE_FILE_OBJECT,
                              DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              old_dacl, nullptr);
  }
  ::LocalFree(old);
}

Result<std::vector<std::string>> folder_names(const std::string& folder) {
  std::wstring pattern = win::widen(folder);
  if (!pattern.empty() && pattern.back() != L'\\' && pattern.back() != L'/') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  const HANDLE search = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                           FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return fail(win::error_message(::GetLastError()));
  std::vector<std::string> names;
  DWORD error = ERROR_SUCCESS;
  for (;;) {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(win::narrow(name));
    if (!::FindNextFileW(search, &found)) {
      error = ::GetLastError();
      break;
    }
  }
  ::FindClose(search);
  if (error != ERROR_NO_MORE_FILES) return fail(win::error_message(error));
  return names;
}

namespace {

void remove_tree_wide(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  if (attributes & FILE_ATTRIBUTE_READONLY) ::SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ::DeleteFileW(path.c_str());
    return;
  }
  // A junction or a linked folder goes itself: its target belongs to someone else.
  if (!(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    WIN32_FIND_DATAW found{};
    const HANDLE search = ::FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                             nullptr, FIND_FIRST_EX_LARGE_FETCH);
    if (search != INVALID_HANDLE_VALUE) {
      do {
        const std::wstring name = found.cFileName;
        if (name != L"." && name != L"..") remove_tree_wide(path + L"\\" + name);
      } while (::FindNextFileW(search, &found));
      ::FindClose(search);
    }
  }
  ::RemoveDirectoryW(path.c_str());
}

}  // namespace

void remove_tree(const std::string& path) {
  std::wstring wide = win::widen(path);
  while (wide.size() > 3 && (wide.back() == L'\\' || wide.back() == L'/')) wide.pop_back();
  remove_tree_wide(wide);
}

Status write_private_file(const std::string& path, const std::string& bytes) {
  // CREATE_NEW never opens an existing name and never follows a link; the descriptor gives
  // the user (with the system and the administrators) alone access, whatever the folder holds.
  PSECURITY_DESCRIPTOR descriptor = win::private_descriptor();
  if (!descriptor) return fail(win::error_message(::GetLastError()));
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  win::Handle h(::CreateFileW(win::widen(path).c_str(), GENERIC_WRITE | DELETE, 0, &attributes, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  const DWORD opened = ::GetLastError();
  ::LocalFree(descriptor);
  if (!h.valid()) return fail(win::error_message(opened));
  DWORD error = ERROR_SUCCESS;
  for (std::size_t done = 0; done < bytes.size() && error == ERROR_SUCCESS;) {
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size() - done, 1 << 30));
    DWORD wrote = 0;
    if (!::WriteFile(h.get(), bytes.data() + done, chunk, &wrote, nullptr)) error = ::GetLastError();
    done += wrote;
  }
  if (error != ERROR_SUCCESS) {
    // Our own handle: the half-written file goes when it closes, whatever its name is by then.
    FILE_DISPOSITION_INFO dispose{TRUE};
    ::SetFileInformationByHandle(h.get(), FileDispositionInfo, &dispose, sizeof dispose);
    return fail(win::error_message(error));
  }
  return {};
}

}  // namespace lm::platform
