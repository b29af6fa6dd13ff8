// The data folder, private folders and the tool-folder value of the registry.
#include <windows.h>
#include <shlobj.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/win/security.h"
#include "platform/win/wide.h"

namespace lm::platform {
namespace {

// The key and value names are shared by the reader and the writer below, and both look under
// HKEY_CURRENT_USER, so the setting belongs to one user.
constexpr const wchar_t* kRegistryKey = L"SOFTWARE\\norvanesoft";
constexpr const wchar_t* kRegistryValue = L"ffmpeg";
// The value counts only within these sizes (bytes of UTF-16, terminator included).
constexpr DWORD kMinValueBytes = 2;
// This limits the value as stored; the text that comes out of expanding environment variables may
// be longer.
constexpr DWORD kMaxValueBytes = 65536;

// The folder walk below compares with the backslash only, so forward slashes have to be gone
// before a path is split.
std::wstring backslashed(const std::string& path) {
  std::wstring out = win::widen(path);
  for (auto& c : out)
    if (c == L'/') c = L'\\';
  return out;
}

// A link to a folder also counts here, because the link itself carries the directory attribute;
// make_private_dirs looks for links separately.
bool is_dir(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Where the folders below a path's root start: after "C:\", "\\server\share\" or nothing.
std::size_t first_component(const std::wstring& path) {
  // "C:\data" gives 3, while "C:data", which is relative to the drive's current folder, gives 2.
  if (path.size() >= 2 && path[1] == L':') return path.size() >= 3 && path[2] == L'\\' ? 3 : 2;
  if (path.starts_with(L"\\\\")) {
    // In "\\server\share\x" the server name ends at index 8 and the share name at 14, so the
    // folders start at 15. With no share, or nothing after it, the whole path counts as root.
    const std::size_t server = path.find(L'\\', 2);
    if (server == std::wstring::npos) return path.size();
    const std::size_t share = path.find(L'\\', server + 1);
    return share == std::wstring::npos ? path.size() : share + 1;
  }
  return path.starts_with(L"\\") ? 1 : 0;
}

// The shell allocates the string, so it is copied and then released with CoTaskMemFree.
std::optional<std::wstring> known_folder(REFKNOWNFOLDERID id) {
  PWSTR raw = nullptr;
  if (FAILED(::SHGetKnownFolderPath(id, KF_FLAG_DEFAULT, nullptr, &raw))) return std::nullopt;
  std::wstring out(raw);
  ::CoTaskMemFree(raw);
  return out;
}

}  // namespace

// Creates the missing folders one level at a time from the root down, since CreateDirectoryW makes
// only the last component of a path. Levels that already exist keep the security they have; the
// last folder must then pass the check at the end, whether it is new or old.
Status make_private_dirs(const std::string& path) {
  std::wstring wide = backslashed(path);
  while (wide.size() > first_component(wide) && wide.back() == L'\\') wide.pop_back();
  // The trimming above stops at the root, so only an empty input is empty here.
  if (wide.empty()) return fail(error_text(ENOENT));
  // One descriptor serves all levels and is freed after the loop, which is why failures inside the
  // loop break instead of returning.
  PSECURITY_DESCRIPTOR descriptor = win::private_descriptor();
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  Status made;
  // For "C:\a\b" the walk starts at 3, makes "C:\a" at 4 and "C:\a\b" at 6. Position 6 is the end
  // of the string, so the bound has to include size().
  for (std::size_t pos = first_component(wide); pos <= wide.size(); ++pos) {
    if (pos != wide.size() && wide[pos] != L'\\') continue;
    const std::wstring part = wide.substr(0, pos);
    // A doubled separator right after the root, or a path that is only a root, leaves nothing to
    // create.
    if (part.size() <= first_component(wide)) continue;
    if (::CreateDirectoryW(part.c_str(), descriptor ? &attributes : nullptr)) continue;
    const DWORD code = ::GetLastError();
    if (code != ERROR_ALREADY_EXISTS) {
      made = fail(win::error_message(code));
      break;
    }
    // Windows reports "already exists" for a plain file of that name too, so the kind has to be
    // looked up.
    if (!is_dir(part)) {
      made = fail(error_text(ENOTDIR));
      break;
    }
  }
  if (descriptor) ::LocalFree(descriptor);
  if (!made) return made;
  // A link or a folder someone else may change would let them redirect what is written,
  // read or deleted there.
  const DWORD kind = ::GetFileAttributesW(wide.c_str());
  // GetFileAttributesW describes a link itself and not its target, so a link that passed is_dir in
  // the loop is caught here.
  if (kind == INVALID_FILE_ATTRIBUTES || (kind & FILE_ATTRIBUTE_REPARSE_POINT) ||
      !win::entry_safe(wide, win::Role::Last))
    return fail("文件夹不安全（是链接、属于其他用户或其他用户可写）：" + win::narrow(wide));
  return {};
}

// Returns the first candidate that make_private_dirs accepts, so a folder that fails its check is
// passed over like one that cannot be made. The temporary path is only put together here, not
// created.
std::string fallback_data_dir() {
  // The user's roaming application data as the shell knows it, then the local one, then the
  // user's temporary folder: each is the user's own.
  for (const KNOWNFOLDERID* id : {&FOLDERID_RoamingAppData, &FOLDERID_LocalAppData}) {
    if (auto base = known_folder(*id)) {
      const std::string dir = win::narrow(*base) + "\\Lumerra";
      if (make_private_dirs(dir)) return dir;
    }
  }
  wchar_t temp[MAX_PATH + 1];
  const DWORD n = ::GetTempPathW(MAX_PATH + 1, temp);
  // GetTempPathW returns 0 on failure and the size it needs when the buffer is too small; both
  // lead to the working folder instead.
  std::string base = n > 0 && n <= MAX_PATH ? win::narrow(std::wstring_view(temp, n)) : std::string(".\\");
  if (!base.empty() && base.back() != '\\') base += '\\';
  return base + "Lumerra";
}

// Unlike fallback_data_dir this tries no second place: an unknown or refused folder gives nullopt.
std::optional<std::string> fallback_local_dir() {
  const auto base = known_folder(FOLDERID_LocalAppData);
  if (!base) return std::nullopt;
  const std::string dir = win::narrow(*base) + "\\Lumerra";
  if (!make_private_dirs(dir)) return std::nullopt;
  return dir;
}

std::optional<std::string> read_tool_folder_value() {
  DWORD type = 0;
  DWORD size = 0;
  // RRF_NOEXPAND returns the text as stored and keeps the type REG_EXPAND_SZ, which the expansion
  // step below depends on.
  const DWORD flags = RRF_RT_REG_SZ | RRF_RT_REG_EXPAND_SZ | RRF_NOEXPAND;
  if (::RegGetValueW(HKEY_CURRENT_USER, kRegistryKey, kRegistryValue, flags, &type, nullptr, &size) != ERROR_SUCCESS)
    return std::nullopt;
  // The first call only asks for the size, so an oversized value is turned down before memory is
  // set aside for it.
  if (size < kMinValueBytes || size > kMaxValueBytes) return std::nullopt;
  std::wstring value(size / sizeof(wchar_t) + 1, L'\0');
  DWORD got = static_cast<DWORD>(value.size() * sizeof(wchar_t));
  // The value can change between the two calls, so the result and the size are checked again.
  if (::RegGetValueW(HKEY_CURRENT_USER, kRegistryKey, kRegistryValue, flags, &type, value.data(), &got) != ERROR_SUCCESS ||
      got < kMinValueBytes || got > kMaxValueBytes)
    return std::nullopt;
  // Sizes are in bytes: a stored "C:\x" with its terminator is 10 bytes and leaves 5 characters,
  // the last one null.
  value.resize(got / sizeof(wchar_t));
  if (type == REG_EXPAND_SZ) {
    // Building from c_str() cuts the text at its first null, so only that part is expanded.
    const std::wstring stored(value.c_str());
    // The count returned includes the terminator, so the expanded text ends in a null as well.
    const DWORD need = ::ExpandEnvironmentStringsW(stored.c_str(), nullptr, 0);
    if (need == 0) return std::nullopt;
    std::wstring expanded(need, L'\0');
    if (::ExpandEnvironmentStringsW(stored.c_str(), expanded.data(), need) == 0) return std::nullopt;
    value = expanded;
  }
  // Terminators stay: the cleaning that takes them away belongs to the tool search.
  return win::narrow(value);
}

// Creates the key when it is missing. The value is stored as REG_SZ, so read_tool_folder_value
// returns percent signs in it unexpanded.
Status write_tool_folder_value(const std::string& folder) {
  HKEY key = nullptr;
  LSTATUS code = ::RegCreateKeyExW(HKEY_CURRENT_USER, kRegistryKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
  if (code != ERROR_SUCCESS) return fail(win::error_message(static_cast<DWORD>(code)));
  const std::wstring value = win::widen(folder);
  code = ::RegSetValueExW(key, kRegistryValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
  if (code != ERROR_SUCCESS) return fail(win::error_message(static_cast<DWORD>(code)));
  return {};
}

}  // namespace lm::platform
