// The test program doubles as the child the process tests start: with
// LUMERRA_WIN_TEST_CHILD set it does that one thing and ends before any test runs. A real
// Windows child whose behaviour the tests control, without a helper program beside them.
#include <windows.h>
#include <shellapi.h>

#include <string>

namespace {

void put(DWORD stream, const std::string& text) {
  DWORD wrote = 0;
  ::WriteFile(::GetStdHandle(stream), text.data(), static_cast<DWORD>(text.size()), &wrote, nullptr);
}

std::string utf8(const wchar_t* text) {
  const int n = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1) ::WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

// Each argument after the program on its own line, as the C runtime rules split them.
void echo_args() {
  int count = 0;
  wchar_t** args = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  for (int i = 1; i < count; ++i) put(STD_OUTPUT_HANDLE, "[" + utf8(args[i]) + "]\n");
  ::LocalFree(args);
}

// Starts another copy of this program that sleeps, writes its process id, then sleeps itself:
// a grandchild that must die with the child's job.
void spawn_sleeper() {
  wchar_t self[MAX_PATH];
  ::GetModuleFileNameW(nullptr, self, MAX_PATH);
  ::SetEnvironmentVariableW(L"LUMERRA_WIN_TEST_CHILD", L"sleep");
  std::wstring line = L"\"" + std::wstring(self) + L"\"";
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  if (::CreateProcessW(self, line.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info)) {
    put(STD_OUTPUT_HANDLE, std::to_string(info.dwProcessId) + "\n");
    ::CloseHandle(info.hThread);
    ::CloseHandle(info.hProcess);
  }
  ::Sleep(INFINITE);
}

// Reads standard input: to its end ("count", then writes how many bytes came), or the first
// 100000 bytes ("readsome", then leaves with 3 while more is on its way).
void read_input(bool to_end) {
  std::string buffer(65536, '\0');
  unsigned long long total = 0;
  DWORD got = 0;
  while (::ReadFile(::GetStdHandle(STD_INPUT_HANDLE), buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                    nullptr) &&
         got > 0) {
    total += got;
    if (!to_end && total >= 100000) ::ExitProcess(3);
  }
  put(STD_OUTPUT_HANDLE, std::to_string(total) + "\n");
  ::ExitProcess(0);
}

const bool kChildMode = [] {
  wchar_t mode[32];
  const DWORD n = ::GetEnvironmentVariableW(L"LUMERRA_WIN_TEST_CHILD", mode, 32);
  if (n == 0 || n >= 32) return false;
  const std::wstring what(mode, n);
  if (what == L"echo") {
    echo_args();
    ::ExitProcess(0);
  }
  if (what == L"streams") {
    put(STD_OUTPUT_HANDLE, "out-1\n");
    put(STD_ERROR_HANDLE, "err-1\n");
    put(STD_OUTPUT_HANDLE, "out-2\n");
    ::ExitProcess(3);
  }
  if (what == L"sleep") ::Sleep(INFINITE);
  if (what == L"count") read_input(true);
  if (what == L"readsome") read_input(false);
  if (what == L"crash") *static_cast<volatile int*>(nullptr) = 1;
  if (what == L"record") {
    // The command line into the file LUMERRA_WIN_TEST_RECORD names: what a launcher was given.
    wchar_t record[MAX_PATH];
    const DWORD m = ::GetEnvironmentVariableW(L"LUMERRA_WIN_TEST_RECORD", record, MAX_PATH);
    if (m > 0 && m < MAX_PATH) {
      const HANDLE file = ::CreateFileW(record, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
      const std::string line = utf8(::GetCommandLineW());
      DWORD wrote = 0;
      ::WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &wrote, nullptr);
      ::CloseHandle(file);
    }
    ::ExitProcess(0);
  }
  if (what == L"spawn") spawn_sleeper();
  return false;
}();

}  // namespace
