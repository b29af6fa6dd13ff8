// What the program sets for itself and its children on Windows: a crash that fails at once
// instead of waiting on a dialog, paths beyond 260 characters, the system's own programs by
// full path, and a browser profile of the program's own.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/paths.h"
#include "platform/app_window.h"
#include "platform/files.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/win/wide.h"
#include "windows/win_support.h"

namespace lm::platform {
namespace {

using namespace std::chrono_literals;

// A child that crashes (as ffmpeg may on a damaged picture) fails at once, with the crash's
// code, instead of waiting on a crash dialog until its time limit.
TEST(WinHardening, ACrashingChildEndsAtOnce) {
  harden_process();  // as the program's first step; the child inherits its error mode
  wintest::set_child_mode(L"crash");
  RunOptions options;
  options.command = {wintest::self_path(), {}};
  options.time_limit = 120s;
  const auto start = std::chrono::steady_clock::now();
  const auto run = run_process(options);
  wintest::set_child_mode(nullptr);
  ASSERT_TRUE(run.has_value()) << run.error().text;
  EXPECT_EQ(run->end, RunEnd::Exited);
  EXPECT_EQ(static_cast<DWORD>(run->status.code.value_or(0)), static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 60s);
}

std::string manifest_of(HMODULE module) {
  const HRSRC found = ::FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
  if (!found) return {};
  const HGLOBAL loaded = ::LoadResource(module, found);
  return loaded ? std::string(static_cast<const char*>(::LockResource(loaded)), ::SizeofResource(module, found)) : "";
}

// Both programs ask for paths beyond MAX_PATH, and the platform's calls carry such a path
// through creating, writing, locking, listing and removing.
TEST(WinHardening, PathsBeyond260Characters) {
  const std::string self = wintest::self_path();
  const std::string program = self.substr(0, self.find_last_of('\\')) + "\\..\\lumerra.exe";
  const HMODULE lumerra = ::LoadLibraryExW(win::widen(program).c_str(), nullptr,
                                          LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
  ASSERT_NE(lumerra, nullptr) << program;
  for (const std::string& manifest : {manifest_of(nullptr), manifest_of(lumerra)}) {
    EXPECT_NE(manifest.find("<longPathAware"), std::string::npos) << manifest;
    EXPECT_NE(manifest.find(">true</longPathAware>"), std::string::npos) << manifest;
  }
  ::FreeLibrary(lumerra);

  wintest::TempFolder folder;
  std::string deep = folder.path();
  while (deep.size() < 300) deep += "\\很长的文件夹名字 'abcdefghijklmnopqrstuvwxyz0123456789'";
  ASSERT_GT(win::widen(deep).size(), 260u);
  ASSERT_TRUE(make_private_dirs(deep).has_value());
  const std::string picture = deep + "\\图片 1.png";
  ASSERT_TRUE(write_private_file(picture, "png").has_value());
  EXPECT_EQ(file_facts(picture)->size, 3u);
  auto part = OwnedFile::create(deep, "c_", ".part");
  ASSERT_TRUE(part.has_value()) << part.error().text;
  EXPECT_TRUE(is_locked(part->path()));
  ASSERT_TRUE(hard_link(picture, deep + "\\已用.png").has_value());
  const auto listed = list_dir(deep);
  ASSERT_TRUE(listed.has_value()) << listed.error().text;
  EXPECT_EQ(listed->images, (std::vector<std::string>{picture, deep + "\\已用.png"}));
  part->discard();
  remove_tree(folder.path() + "\\很长的文件夹名字 'abcdefghijklmnopqrstuvwxyz0123456789'");
  EXPECT_EQ(check_path(deep).state, PathState::Missing);
}

TEST(WinHardening, SystemProgramsByFullPath) {
  wchar_t folder[MAX_PATH + 1];
  const UINT n = ::GetSystemDirectoryW(folder, MAX_PATH + 1);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(system_program("wbem\\WMIC.exe"), win::narrow(std::wstring_view(folder, n)) + "\\wbem\\WMIC.exe");
}

// Edge is started with a profile of the program's own, so the user's extensions and history
// never see the page; a stand-in registered where Edge would be records what it was given.
TEST(WinHardening, EdgeGetsAProfileOfItsOwn) {
  constexpr const wchar_t* kAppPath = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\App Paths\\msedge.exe";
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, kAppPath, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  const std::wstring self = win::widen(wintest::self_path());
  ::RegSetValueExW(key, nullptr, 0, REG_SZ, reinterpret_cast<const BYTE*>(self.c_str()),
                   static_cast<DWORD>((self.size() + 1) * sizeof(wchar_t)));
  ::RegCloseKey(key);
  wintest::TempFolder folder;
  const std::string record = folder.file("edge.txt"), profile = folder.file("本机 'x'\\edge");
  ::SetEnvironmentVariableW(L"LUMERRA_WIN_TEST_RECORD", win::widen(record).c_str());
  wintest::set_child_mode(L"record");
  const Status opened = open_page_window("file:///C:/page.html", profile);
  wintest::set_child_mode(nullptr);
  ::RegDeleteKeyW(HKEY_CURRENT_USER, kAppPath);
  ASSERT_TRUE(opened.has_value()) << opened.error().text;
  for (int i = 0; i < 600 && wintest::read_bytes(record).find("--app=") == std::string::npos; ++i)
    std::this_thread::sleep_for(50ms);
  const std::string line = wintest::read_bytes(record);
  EXPECT_NE(line.find("\"--user-data-dir=" + profile + "\""), std::string::npos) << line;
  EXPECT_NE(line.find("--app=file:///C:/page.html"), std::string::npos) << line;
}

}  // namespace
}  // namespace lm::platform
