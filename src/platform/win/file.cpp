/*
 * Opens, reads, writes and measures files through Win32 handles, each kept as an integer in a File
 * that owns it. The open functions turn a path into a handle or into the system's error text, and
 * reads and writes then continue from the handle's own position. Moving a File hands the handle
 * over and leaves kNone behind, so the destructor, move assignment and close release it once
 * between them.
 */
#include "platform/file.h"

#include <windows.h>

#include <cerrno>
#include <utility>

#include "platform/platform.h"
#include "platform/win/security.h"
#include "platform/win/wide.h"

namespace lm::platform {
namespace {

HANDLE as_handle(std::intptr_t h) { return reinterpret_cast<HANDLE>(h); }
constexpr std::intptr_t kNone = -1;  // INVALID_HANDLE_VALUE

// Others may read, and may rename or delete the file (as on Linux), while it is open.
constexpr DWORD kShare = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

Result<std::intptr_t> open_handle(const std::string& path, DWORD access, DWORD disposition, DWORD flags) {
  HANDLE h = ::CreateFileW(win::widen(path).c_str(), access, kShare, nullptr, disposition, flags, nullptr);
  if (h == INVALID_HANDLE_VALUE) return fail(win::error_message(::GetLastError()));
  return reinterpret_cast<std::intptr_t>(h);
}

}  // namespace

Result<File> File::open_read(const std::string& path) {
  auto h = open_handle(path, GENERIC_READ, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL);
  if (!h) return fail(h.error());
  return File(*h);
}

// Windows runs any regular file it is asked to; a program needs no mark of its own.
Result<File> File::create(const std::string& path, Kind) {
  // CREATE_ALWAYS empties an existing file right here, so its old content is lost even if nothing
  // is written afterwards.
  auto h = open_handle(path, GENERIC_WRITE, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL);
  if (!h) return fail(h.error());
  return File(*h);
}

Result<File> File::create_new(const std::string& path, Kind) {
  // CREATE_NEW fails on any existing name, links included, and never follows one.
  auto h = open_handle(path, GENERIC_WRITE, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT);
  if (!h) return fail(h.error());
  return File(*h);
}

Result<File> File::create_private(const std::string& path) {
  PSECURITY_DESCRIPTOR descriptor = win::private_descriptor();
  if (!descriptor) return fail(win::error_message(::GetLastError()));
  // The descriptor applies as the file is created, so it never exists with the folder's inherited
  // access; FALSE keeps child processes from inheriting the handle.
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  HANDLE h = ::CreateFileW(win::widen(path).c_str(), GENERIC_WRITE, kShare, &attributes, CREATE_NEW,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  // Taken before LocalFree, which may change the last error.
  const DWORD code = ::GetLastError();
  ::LocalFree(descriptor);
  if (h == INVALID_HANDLE_VALUE) return fail(win::error_message(code));
  return File(reinterpret_cast<std::intptr_t>(h));
}

File::File(File&& other) noexcept : handle_(std::exchange(other.handle_, kNone)) {}

File& File::operator=(File&& other) noexcept {
  // Without this test a self-move would close the handle and then store its dead value again.
  if (this != &other) {
    if (handle_ != kNone) ::CloseHandle(as_handle(handle_));
    handle_ = std::exchange(other.handle_, kNone);
  }
  return *this;
}

File::~File() {
  if (handle_ != kNone) ::CloseHandle(as_handle(handle_));
}

Result<std::size_t> File::read(char* buffer, std::size_t size) {
  DWORD got = 0;
  // ReadFile takes a 32-bit count, so one call asks for at most 1 GiB; callers must accept short
  // reads and repeat until 0.
  const DWORD want = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
  if (!::ReadFile(as_handle(handle_), buffer, want, &got, nullptr)) {
    const DWORD code = ::GetLastError();
    // A pipe whose writer has gone counts as the end of the data, not as an error.
    if (code == ERROR_BROKEN_PIPE || code == ERROR_HANDLE_EOF) return std::size_t{0};
    return fail(win::error_message(code));
  }
  return static_cast<std::size_t>(got);
}

Status File::write_all(const char* data, std::size_t size) {
  while (size > 0) {
    DWORD done = 0;
    // 2.5 GiB goes out as 1, 1 and 0.5 GiB; a failure leaves the earlier chunks written.
    const DWORD chunk = size > 0x40000000 ? 0x40000000 : static_cast<DWORD>(size);
    if (!::WriteFile(as_handle(handle_), data, chunk, &done, nullptr)) return fail(win::error_message(::GetLastError()));
    data += done;
    size -= done;
  }
  return {};
}

Result<std::uint64_t> File::regular_size() const {
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(as_handle(handle_), &info)) return fail(win::error_message(::GetLastError()));
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || ::GetFileType(as_handle(handle_)) != FILE_TYPE_DISK)
    return fail(error_text(EINVAL));
  // Widened before the shift: high 1 and low 5 give 4294967301.
  return (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

Status File::close() {
  // Cleared first, so even after a failed close the destructor does not close it again; a second
  // call succeeds.
  const std::intptr_t h = std::exchange(handle_, kNone);
  if (h != kNone && !::CloseHandle(as_handle(h))) return fail(win::error_message(::GetLastError()));
  return {};
}

}  // namespace lm::platform
