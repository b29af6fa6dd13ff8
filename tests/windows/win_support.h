#pragma once
// Small helpers the Windows tests share: a fresh folder for each test (with a Chinese name,
// blanks and an apostrophe, which every call must carry through UTF-16) and the test
// program's own path for the child processes it plays.
#include <string>

namespace lm::wintest {

// A new folder under the system's temporary folder, named "测试 文件夹 'N" plus a random
// part; removed with everything in it when the object goes.
class TempFolder {
 public:
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

// Writes bytes to a file through the wide API; false on failure.
bool write_bytes(const std::string& path, const std::string& bytes);
// The whole content, or "<unreadable>".
std::string read_bytes(const std::string& path);

std::string self_path();

// Sets or clears the variable that makes the next child of this program play a part.
void set_child_mode(const wchar_t* mode);

}  // namespace lm::wintest
