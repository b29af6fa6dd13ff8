#include "platform/fonts.h"

#include <windows.h>
#include <shlobj.h>

#include <optional>

#include "platform/win/wide.h"

namespace lm::platform {
namespace {

// Every Chinese Windows since Vista carries these, best for titles first: Microsoft YaHei
// (bold, then regular), SimHei, SimSun. The face wanted is the first of each collection.
constexpr const wchar_t* kChinese[] = {L"msyhbd.ttc", L"msyh.ttc", L"simhei.ttf", L"simsun.ttc"};
// Latin fonts of every Windows, for characters the Chinese ones lack.
constexpr const wchar_t* kOthers[] = {L"segoeui.ttf", L"arial.ttf"};

std::optional<std::wstring> fonts_folder() {
  PWSTR raw = nullptr;
  if (FAILED(::SHGetKnownFolderPath(FOLDERID_Fonts, KF_FLAG_DEFAULT, nullptr, &raw))) {
    ::CoTaskMemFree(raw);
    return std::nullopt;
  }
  std::wstring out(raw);
  ::CoTaskMemFree(raw);
  return out;
}

bool is_file(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

std::vector<FontFace> chinese_fonts() {
  const auto folder = fonts_folder();
  if (!folder) return {};
  std::vector<FontFace> faces;
  const auto add = [&](const wchar_t* name) {
    const std::wstring path = *folder + L"\\" + name;
    if (is_file(path)) faces.push_back({win::narrow(path), 0});
  };
  for (const wchar_t* name : kChinese) add(name);
  if (faces.empty()) return {};
  for (const wchar_t* name : kOthers) add(name);
  return faces;
}

}  // namespace lm::platform
