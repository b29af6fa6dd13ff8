// The shell's own helpers: explorer selects a file, the "open" verb opens a file or an
// address with its default application, and the common item dialog picks a folder.
#include "platform/desktop.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>
#include <shobjidl.h>

#include <thread>

#include "platform/platform.h"
#include "platform/win/launch.h"
#include "platform/win/wide.h"

namespace lm::platform {
namespace {

// COM for the calling thread in a single-threaded apartment, as the shell's objects want.
class ComApartment {
 public:
  ComApartment() : result_(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE)) {}
  ~ComApartment() {
    if (SUCCEEDED(result_)) ::CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  HRESULT result_;
};

// Releases a COM interface pointer.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() {
    if (p_) p_->Release();
  }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  T** out() { return &p_; }
  T* operator->() const { return p_; }
  T* get() const { return p_; }

 private:
  T* p_ = nullptr;
};

std::wstring backslashed(const std::string& path) {
  std::wstring out = win::widen(path);
  for (auto& c : out)
    if (c == L'/') c = L'\\';
  return out;
}

// Empty when the Windows folder is unknown: a bare name would be looked for in the working
// folder first.
std::wstring explorer_file() {
  wchar_t folder[MAX_PATH];
  const UINT n = ::GetWindowsDirectoryW(folder, MAX_PATH);
  if (n == 0 || n >= MAX_PATH) return {};
  return std::wstring(folder, n) + L"\\explorer.exe";
}

Status shell_open(const std::wstring& target) {
  const ComApartment com;
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = target.c_str();
  info.nShow = SW_SHOWNORMAL;
  if (!::ShellExecuteExW(&info)) return fail(win::error_message(::GetLastError()));
  return {};
}

PickedFolder run_folder_dialog(const std::wstring& title, const std::optional<std::wstring>& initial) {
  const ComApartment com;
  const PickedFolder not_shown{true, false, std::nullopt};
  const PickedFolder cancelled{true, true, std::nullopt};
  ComPtr<IFileOpenDialog> dialog;
  if (FAILED(::CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_PPV_ARGS(dialog.out()))))
    return not_shown;
  FILEOPENDIALOGOPTIONS options = 0;
  dialog->GetOptions(&options);
  dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_PATHMUSTEXIST);
  dialog->SetTitle(title.c_str());
  if (initial) {
    ComPtr<IShellItem> start;
    if (SUCCEEDED(::SHCreateItemFromParsingName(initial->c_str(), nullptr, IID_PPV_ARGS(start.out()))))
      dialog->SetFolder(start.get());
  }
  // The user closing the dialog is the one failure that is an answer.
  if (const HRESULT shown = dialog->Show(nullptr); FAILED(shown))
    return shown == HRESULT_FROM_WIN32(ERROR_CANCELLED) ? cancelled : not_shown;
  ComPtr<IShellItem> chosen;
  if (FAILED(dialog->GetResult(chosen.out()))) return cancelled;
  PWSTR path = nullptr;
  if (FAILED(chosen->GetDisplayName(SIGDN_FILESYSPATH, &path))) return cancelled;
  std::string folder = win::narrow(path);
  ::CoTaskMemFree(path);
  return {true, true, std::move(folder)};
}

}  // namespace

Status show_in_file_manager(const std::string& path, bool is_folder, const DesktopTools& tools) {
  const std::wstring target = backslashed(path);
  if (!tools.file_manager.empty()) {
    const std::vector<std::string> args = {is_folder ? win::narrow(target) : "/select," + win::narrow(target)};
    return launch_detached(tools.file_manager, args);
  }
  // explorer reads "/select," with the path after it in quotes, its own way, not by the C
  // runtime's rules; a Windows path can never hold a double quote.
  const std::wstring file = explorer_file();
  const std::wstring line =
      L"\"" + file + L"\" " + (is_folder ? L"\"" + target + L"\"" : L"/select,\"" + target + L"\"");
  if (!file.empty() && win::launch_line_detached(file, line)) return {};
  const std::size_t cut = target.find_last_of(L'\\');
  const std::wstring folder = is_folder || cut == std::wstring::npos ? target : target.substr(0, cut);
  return shell_open(folder);
}

Status open_with_default_app(const std::string& target, const DesktopTools&) {
  const bool address = target.starts_with("http://") || target.starts_with("https://");
  return shell_open(address ? win::widen(target) : backslashed(target));
}

PickedFolder pick_folder_natively(const std::string& title, const std::optional<std::string>& initial) {
  // On a thread of its own: the dialog needs a single-threaded apartment, whatever the
  // caller's thread already is.
  std::optional<std::wstring> start;
  if (initial) start = backslashed(*initial);
  PickedFolder picked;
  std::thread dialog([&] { picked = run_folder_dialog(win::widen(title), start); });
  dialog.join();
  return picked;
}

}  // namespace lm::platform
