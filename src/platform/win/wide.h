#pragma once
// The Windows side keeps UTF-8 everywhere inside the program and speaks UTF-16 at every
// system call; these are the two crossings, the system's error texts, and an owned handle.
#include <windows.h>

#include <string>
#include <string_view>
#include <utility>

namespace lm::platform::win {

// UTF-8 to UTF-16; invalid bytes become U+FFFD, so a path that was never valid cannot
// silently name another file.
std::wstring widen(std::string_view text);
// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string narrow(std::wstring_view text);

// The system's text for a Win32 error code (English or the user's language), without the
// trailing line break.
std::string error_message(DWORD code);
// The errno-style code that stands for a Win32 error in the platform interface (EEXIST,
// EXDEV, ENOENT, ...); EIO when there is no closer one.
int errno_from(DWORD code);

// An owned kernel handle, closed on destruction. Both INVALID_HANDLE_VALUE and null count
// as empty.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE h) : h_(h) {}
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) reset(std::exchange(other.h_, nullptr));
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { reset(); }

  HANDLE get() const { return h_; }
  bool valid() const { return h_ != nullptr && h_ != INVALID_HANDLE_VALUE; }
  HANDLE release() { return std::exchange(h_, nullptr); }
  void reset(HANDLE h = nullptr) {
    if (valid()) ::CloseHandle(h_);
    h_ = h;
  }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace lm::platform::win
