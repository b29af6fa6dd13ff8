// Whether another user could change a file or folder: by owning it, by the rights its access
// list gives, or through a folder on the way where an entry could be renamed or replaced.
#include <windows.h>

#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/win/security.h"
#include "platform/win/wide.h"

namespace lm::platform {
namespace {

std::wstring full_path(const std::wstring& path) {
  const DWORD need = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (need == 0) return {};
  std::wstring out(need, L'\0');
  const DWORD n = ::GetFullPathNameW(path.c_str(), need, out.data(), nullptr);
  if (n == 0 || n >= need) return {};
  out.resize(n);
  return out;
}

// "\\?\C:\a" and "\\?\UNC\server\share\a" in their everyday forms.
std::wstring without_long_prefix(std::wstring path) {
  if (path.starts_with(L"\\\\?\\UNC\\")) return L"\\\\" + path.substr(8);
  if (path.starts_with(L"\\\\?\\")) return path.substr(4);
  return path;
}

// The length of the root ("C:\" or "\\server\share\"); 0 when there is none.
std::size_t root_length(const std::wstring& path) {
  if (path.size() >= 3 && path[1] == L':' && path[2] == L'\\') return 3;
  if (path.starts_with(L"\\\\")) {
    const std::size_t server_end = path.find(L'\\', 2);
    if (server_end == std::wstring::npos) return 0;
    const std::size_t share_end = path.find(L'\\', server_end + 1);
    return share_end == std::wstring::npos ? 0 : share_end + 1;
  }
  return 0;
}

// The root and every folder from it to the whole path (without trailing separators), each
// judged by its place: the last entry itself, the folder holding it when that holds a program,
// and every other folder on the way.
bool chain_safe(const std::wstring& path, bool program) {
  const std::size_t root = root_length(path);
  if (root == 0) return false;
  const std::size_t holder_end = path.find_last_of(L'\\');
  const auto role = [&](std::size_t end) {
    if (end >= path.size()) return win::Role::Last;
    // The root keeps its separator ("C:\\"), any other folder is cut before it.
    const bool holder = end == holder_end || (end == root && holder_end == root - 1);
    return program && holder ? win::Role::HoldsProgram : win::Role::OnTheWay;
  };
  if (!win::entry_safe(path.substr(0, root), role(root))) return false;
  for (std::size_t pos = root; pos < path.size();) {
    std::size_t next = path.find(L'\\', pos);
    if (next == pos) {
      ++pos;
      continue;
    }
    if (next == std::wstring::npos) next = path.size();
    if (!win::entry_safe(path.substr(0, next), role(next))) return false;
    pos = next + 1;
  }
  return true;
}

std::wstring final_path(const std::wstring& path) {
  win::Handle entry(::CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  if (!entry.valid()) return {};
  std::wstring out(1024, L'\0');
  for (;;) {
    const DWORD n = ::GetFinalPathNameByHandleW(entry.get(), out.data(), static_cast<DWORD>(out.size()), 0);
    if (n == 0) return {};
    if (n < out.size()) {
      out.resize(n);
      return without_long_prefix(out);
    }
    out.resize(n + 1);
  }
}

bool judged_safe(const std::string& path, bool program) {
  std::wstring wide = win::widen(path);
  for (auto& c : wide)
    if (c == L'/') c = L'\\';
  std::wstring full = without_long_prefix(full_path(wide));
  while (full.size() > root_length(full) && full.back() == L'\\') full.pop_back();
  if (full.empty() || !chain_safe(full, program)) return false;
  // The links on the way were judged as they stand; now the place they lead to.
  const std::wstring real = final_path(full);
  return !real.empty() && chain_safe(real, program);
}

}  // namespace

bool safe_from_other_users(const std::string& path) { return judged_safe(path, false); }

bool safe_to_run(const std::string& path) { return judged_safe(path, true); }

}  // namespace lm::platform
