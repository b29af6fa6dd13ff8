/*
 * Converts text between UTF-8 and the UTF-16 of the Windows API, and turns Windows error codes
 * into readable text or errno values. Both conversions call the system twice, first to measure and
 * then to fill a string of exactly that size, and give an empty string when measuring fails.
 */
#include "platform/win/wide.h"

#include <cerrno>

namespace lm::platform::win {

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  // Passing the length matters: a string_view need not end in a zero, and n then counts no
  // terminator. The two UTF-8 bytes of "é" give n = 1.
  const int size = static_cast<int>(text.size());
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), size, out.data(), n);
  return out;
}

std::string narrow(std::wstring_view text) {
  if (text.empty()) return {};
  const int size = static_cast<int>(text.size());
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), size, out.data(), n, nullptr, nullptr);
  return out;
}

std::string error_message(DWORD code) {
  wchar_t* buffer = nullptr;
  // With ALLOCATE_BUFFER the system writes a pointer to its own memory into buffer, hence the cast
  // and the LocalFree. IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments are
  // passed.
  const DWORD n = ::FormatMessageW(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
  std::string text;
  if (n > 0 && buffer) text = narrow(std::wstring_view(buffer, n));
  if (buffer) ::LocalFree(buffer);
  // "Access is denied.\r\n" becomes "Access is denied", ready to stand inside a longer message.
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ' || text.back() == '.'))
    text.pop_back();
  if (text.empty()) text = "Windows error " + std::to_string(code);
  return text;
}

// Several codes fold into one errno, so the original cannot be recovered from the result. Unlisted
// codes become EIO, and so does ERROR_SUCCESS: call this only after a failure.
int errno_from(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_NOT_SAME_DEVICE:
      return EXDEV;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_FILENAME_EXCED_RANGE:
    case ERROR_BUFFER_OVERFLOW:
      return ENAMETOOLONG;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_PARAMETER:
      return EINVAL;
    case ERROR_NOT_SUPPORTED:
    case ERROR_INVALID_FUNCTION:
      return ENOSYS;
    case ERROR_WRITE_PROTECT:
      return EROFS;
    case ERROR_TOO_MANY_LINKS:
      return EMLINK;
    default:
      return EIO;
  }
}

}  // namespace lm::platform::win
