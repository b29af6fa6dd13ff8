#include <windows.h>
#include <bcrypt.h>
#include <io.h>
#include <shellapi.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

#include "platform/platform.h"
#include "platform/win/wide.h"

namespace lm::platform {

std::string error_text(int code) { return std::generic_category().message(code); }

std::vector<std::string> program_arguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  if (wide == nullptr) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(win::narrow(wide[i]));
  ::LocalFree(wide);
  return args;
}

void use_utf8_console() { ::SetConsoleOutputCP(CP_UTF8); }

void harden_process() {
  // The system folder only, for every later load, including what a loaded DLL imports; the
  // system DLLs this program uses beyond the loader's known ones are delay-loaded, so none of
  // them was looked up in the program's folder before this line.
  ::SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
  ::SetDllDirectoryW(L"");
  // Inherited by every child: a crash ends the process instead of waiting on a dialog.
  ::SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX | SEM_NOOPENFILEERRORBOX);
}

unsigned cpu_count() {
  // Logical processors of the process's affinity first: a job may be pinned to fewer.
  DWORD_PTR process_mask = 0, system_mask = 0;
  if (::GetProcessAffinityMask(::GetCurrentProcess(), &process_mask, &system_mask) && process_mask != 0) {
    unsigned n = 0;
    for (DWORD_PTR m = process_mask; m != 0; m &= m - 1) ++n;
    return n;
  }
  SYSTEM_INFO info{};
  ::GetSystemInfo(&info);
  return info.dwNumberOfProcessors;
}

std::optional<std::string> executable_path() {
  std::wstring buf(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = ::GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::nullopt;
    if (n < buf.size()) {
      buf.resize(n);
      return win::narrow(buf);
    }
    buf.resize(buf.size() * 2);  // cut: try again with more room
  }
}

std::string executable_suffix() { return ".exe"; }

std::string program_magic() { return "MZ"; }

char path_list_separator() { return ';'; }

AdapterQuery adapter_query() { return AdapterQuery::WindowsShell; }

std::string system_program(const std::string& relative) {
  wchar_t folder[MAX_PATH + 1];
  const UINT n = ::GetSystemDirectoryW(folder, MAX_PATH + 1);
  // Without the system folder nothing can be trusted to be its program: a name that finds
  // nothing fails to start.
  if (n == 0 || n > MAX_PATH) return "\\\\?\\no-system-folder\\" + relative;
  return win::narrow(std::wstring_view(folder, n)) + "\\" + relative;
}

bool same_path_text(const std::string& a, const std::string& b) {
  const std::wstring wa = win::widen(a), wb = win::widen(b);
  return ::CompareStringOrdinal(wa.data(), static_cast<int>(wa.size()), wb.data(),
                                static_cast<int>(wb.size()), TRUE) == CSTR_EQUAL;
}

bool is_runnable_file(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesW(win::widen(path).c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

std::optional<std::string> env(const char* name) {
  const std::wstring wname = win::widen(name);
  ::SetLastError(ERROR_SUCCESS);
  const DWORD need = ::GetEnvironmentVariableW(wname.c_str(), nullptr, 0);
  if (need == 0) {
    // Set but empty also answers 0, with no error.
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(need, L'\0');
  const DWORD n = ::GetEnvironmentVariableW(wname.c_str(), value.data(), need);
  if (n == 0 || n >= need) return std::nullopt;
  value.resize(n);
  return win::narrow(value);
}

Status remove_file(const std::string& path) {
  if (!::DeleteFileW(win::widen(path).c_str())) return fail(win::error_message(::GetLastError()));
  return {};
}

Status hard_link(const std::string& from, const std::string& to) {
  if (!::CreateHardLinkW(win::widen(to).c_str(), win::widen(from).c_str(), nullptr))
    return fail(win::error_message(::GetLastError()));
  return {};
}

namespace {

std::optional<std::string> decode_code_page(std::string_view bytes, UINT page) {
  if (bytes.empty()) return std::string();
  const int size = static_cast<int>(bytes.size());
  const int n = ::MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (n <= 0) return std::nullopt;
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  if (::MultiByteToWideChar(page, MB_ERR_INVALID_CHARS, bytes.data(), size, wide.data(), n) != n)
    return std::nullopt;
  return win::narrow(wide);
}

}  // namespace

// Code pages by number: the machine's own ANSI page may be another one.
std::optional<std::string> decode_local_codepage(std::string_view bytes) {
  return decode_code_page(bytes, 936);
}

std::optional<std::string> decode_gb18030(std::string_view bytes) {
  return decode_code_page(bytes, 54936);
}

bool writable_by_user(const std::string& path) {
  const std::wstring wpath = win::widen(path);
  const DWORD attributes = ::GetFileAttributesW(wpath.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
    // A folder's read-only mark means nothing on Windows; its access rights decide.
    win::Handle dir(::CreateFileW(wpath.c_str(), FILE_ADD_FILE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                  nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return dir.valid();
  }
  if (attributes & FILE_ATTRIBUTE_READONLY) return false;
  win::Handle file(::CreateFileW(wpath.c_str(), FILE_WRITE_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                 nullptr, OPEN_EXISTING, 0, nullptr));
  return file.valid() || ::GetLastError() == ERROR_SHARING_VIOLATION;
}

bool may_write_beside_program(const std::string& folder) {
  // Never into Program Files or the Windows folder, even for an administrator.
  for (const wchar_t* name : {L"ProgramFiles", L"ProgramFiles(x86)", L"ProgramW6432", L"SystemRoot"}) {
    wchar_t value[MAX_PATH];
    const DWORD n = ::GetEnvironmentVariableW(name, value, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) continue;
    const std::string base = win::narrow(std::wstring_view(value, n));
    if (folder.size() >= base.size() && same_path_text(folder.substr(0, base.size()), base) &&
        (folder.size() == base.size() || folder[base.size()] == '\\' || folder[base.size()] == '/'))
      return false;
  }
  return true;
}

bool stdout_is_terminal() {
  DWORD mode = 0;
  return ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

bool display_available() { return true; }

Result<std::string> random_bytes(std::size_t n) {
  std::string out(n, '\0');
  const NTSTATUS status = ::BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(out.data()),
                                            static_cast<ULONG>(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG);
  if (status < 0) return fail(win::error_message(::GetLastError()));
  return out;
}

Result<void*> load_module_function(const std::string& path, const char* name) {
  // Never unloaded: objects its code made may outlive any caller.
  HMODULE module = ::LoadLibraryExW(win::widen(path).c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
  if (!module) return fail(win::error_message(::GetLastError()));
  FARPROC function = ::GetProcAddress(module, name);
  if (!function) return fail(win::error_message(::GetLastError()));
  return reinterpret_cast<void*>(function);
}

}  // namespace lm::platform
