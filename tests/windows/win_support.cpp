/*
 * Builds throwaway folders, moves whole files to and from strings, and prepares the test program
 * to be run again as its own child. Paths stay narrow strings and are widened only at the Win32
 * file calls.
 */
#include "windows/win_support.h"

#include <windows.h>

#include "platform/files.h"
#include "platform/platform.h"
#include "platform/win/wide.h"

namespace lm::wintest {

TempFolder::TempFolder() {
  wchar_t base[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, base);
  const auto token = platform::random_bytes(4);
  std::string suffix;
  // Maps each byte to a lower-case letter, so 255 gives 21 and then 'v'. Without random bytes,
  // "tmp0" always becomes "mfiw".
  for (unsigned char c : token.value_or("tmp0")) suffix += static_cast<char>('a' + c % 26);
  // GetTempPathW ends its result with a backslash, so the name follows directly.
  path_ = platform::win::narrow(std::wstring_view(base, n)) + "测试 文件夹 '" + suffix;
  ::CreateDirectoryW(platform::win::widen(path_).c_str(), nullptr);
}

// Never std::filesystem::remove_all here: it walks through a junction a test made.
TempFolder::~TempFolder() { platform::remove_tree(path_); }

bool write_bytes(const std::string& path, const std::string& bytes) {
  platform::win::Handle file(::CreateFileW(platform::win::widen(path).c_str(), GENERIC_WRITE, 0, nullptr,
                                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD wrote = 0;
  // A short write counts as failure too.
  return file.valid() && ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &wrote, nullptr) &&
         wrote == bytes.size();
}

std::string read_bytes(const std::string& path) {
  // Full sharing lets this open a file that another handle still holds for writing or deletion, if
  // that handle shares reading.
  platform::win::Handle file(::CreateFileW(platform::win::widen(path).c_str(), GENERIC_READ,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                           OPEN_EXISTING, 0, nullptr));
  if (!file.valid()) return "<unreadable>";
  std::string out;
  char buf[4096];
  DWORD got = 0;
  while (::ReadFile(file.get(), buf, sizeof buf, &got, nullptr) && got > 0) out.append(buf, got);
  return out;
}

std::string self_path() { return platform::executable_path().value_or(""); }

// A child copies the environment when it starts, so call this first; null removes the variable.
void set_child_mode(const wchar_t* mode) { ::SetEnvironmentVariableW(L"LUMERRA_WIN_TEST_CHILD", mode); }

}  // namespace lm::wintest
