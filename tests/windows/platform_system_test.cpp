// The small system facilities: the registry value, code page 936, the environment in
// UTF-8, processor count, the executable's own path and suffix.
#include <windows.h>

#include <gtest/gtest.h>

#include "platform/platform.h"
#include "platform/win/wide.h"
#include "windows/win_support.h"

namespace lm::platform {
namespace {

// Keeps the user's own value and puts it back, so the test can run on a real machine.
class SavedRegistryValue {
 public:
  SavedRegistryValue() : old_(read_tool_folder_value()) {}
  ~SavedRegistryValue() {
    if (old_) {
      (void)write_tool_folder_value(std::string(old_->c_str()));
    } else {
      ::RegDeleteKeyValueW(HKEY_CURRENT_USER, L"SOFTWARE\\norvanesoft", L"ffmpeg");
    }
  }

 private:
  std::optional<std::string> old_;
};

TEST(WinSystem, RegistryValueRoundTrip) {
  SavedRegistryValue saved;
  const std::string folder = "C:\\Users\\测试 'x'\\AppData\\Lumerra\\bin";
  ASSERT_TRUE(write_tool_folder_value(folder).has_value());
  const auto read = read_tool_folder_value();
  ASSERT_TRUE(read.has_value());
  // The stored terminator comes back raw; the tool search takes it away.
  EXPECT_EQ(std::string(read->c_str()), folder);
}

TEST(WinSystem, RegistryValueExpandsAndKeepsItsLimits) {
  SavedRegistryValue saved;
  HKEY key = nullptr;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\norvanesoft", 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
            ERROR_SUCCESS);
  ::SetEnvironmentVariableW(L"LUMERRA_TEST_ROOT", L"D:\\工具");
  const std::wstring expandable = L"%LUMERRA_TEST_ROOT%\\ffmpeg";
  ::RegSetValueExW(key, L"ffmpeg", 0, REG_EXPAND_SZ, reinterpret_cast<const BYTE*>(expandable.c_str()),
                   static_cast<DWORD>((expandable.size() + 1) * 2));
  const auto expanded = read_tool_folder_value();
  ASSERT_TRUE(expanded.has_value());
  EXPECT_EQ(std::string(expanded->c_str()), "D:\\工具\\ffmpeg");

  const std::wstring huge(40000, L'a');  // 80,002 bytes: beyond the limit
  ::RegSetValueExW(key, L"ffmpeg", 0, REG_SZ, reinterpret_cast<const BYTE*>(huge.c_str()),
                   static_cast<DWORD>((huge.size() + 1) * 2));
  EXPECT_FALSE(read_tool_folder_value().has_value());
  ::RegCloseKey(key);
}

TEST(WinSystem, CodePage936IsDecodedStrictly) {
  EXPECT_EQ(decode_local_codepage("\xD6\xD0\xCE\xC4 ok"), "中文 ok");
  EXPECT_EQ(decode_local_codepage(""), "");
  EXPECT_FALSE(decode_local_codepage("\xD6").has_value());       // a lead byte cut off
  EXPECT_FALSE(decode_local_codepage("a\xFF" "b").has_value());  // no such byte in 936
}

TEST(WinSystem, EnvironmentIsUtf8) {
  ::SetEnvironmentVariableW(L"LUMERRA_TEST_VALUE", L"路径 'x'");
  EXPECT_EQ(env("LUMERRA_TEST_VALUE"), "路径 'x'");
  ::SetEnvironmentVariableW(L"LUMERRA_TEST_VALUE", nullptr);
  EXPECT_FALSE(env("LUMERRA_TEST_VALUE").has_value());
}

TEST(WinSystem, ProgramFacts) {
  EXPECT_GT(cpu_count(), 0u);
  EXPECT_EQ(executable_suffix(), ".exe");
  EXPECT_EQ(program_magic(), "MZ");
  EXPECT_EQ(path_list_separator(), ';');
  const auto exe = executable_path();
  ASSERT_TRUE(exe.has_value());
  EXPECT_TRUE(is_runnable_file(*exe));
  EXPECT_EQ(wintest::read_bytes(*exe).substr(0, 2), program_magic());
  EXPECT_TRUE(same_path_text("C:\\Program Files\\中文", "c:\\PROGRAM FILES\\中文"));
  EXPECT_FALSE(same_path_text("C:\\a", "C:\\b"));
  EXPECT_EQ(random_bytes(16).value_or("").size(), 16u);
}

}  // namespace
}  // namespace lm::platform
