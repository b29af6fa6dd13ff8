#pragma once
// Shared test helpers: temporary folders, material generated with the real ffmpeg, env
// variables set for one scope.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace lm::testing {

// A fresh folder under /tmp, removed with everything in it when the object dies.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets an environment variable for the lifetime of the object (unset when value is nothing).
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Runs a command line through /bin/sh; answers its exit status. For fixtures only.
int sh(const std::string& command_line);
// Runs a command line and answers its standard output.
std::string sh_output(const std::string& command_line);
// Another user on the machine (nobody, uid 65534), for the attacks of one user on another:
// available only when the tests run as root and setpriv exists. other_user_sh runs a command
// line through /bin/sh as that user and answers its exit status.
bool other_user_available();
int other_user_sh(const std::string& command_line);
constexpr unsigned kOtherUid = 65534;
// Runs body in a child process that has become the other user; true when body answered true.
// The body must not start threads; its gtest assertions do not reach the parent.
bool as_other_user(const std::function<bool()>& body);

// Single-quotes a text for sh.
std::string shq(const std::string& text);

void write_file(const std::string& path, const std::string& bytes);
std::string read_file(const std::string& path);
bool exists(const std::string& path);

// Material made with Debian's ffmpeg. Each returns the path it wrote.
std::string make_picture(const std::string& path, int width, int height,
                         const std::string& color = "teal");
std::string make_tone(const std::string& path, double seconds, int frequency = 440,
                      int channels = 2);
// A click track: short bursts at the given beats per minute.
std::string make_click_track(const std::string& path, double seconds, int bpm);

// Processes whose command line contains the marker (to prove none is left running).
int count_processes_with(const std::string& marker);
// Waits until exactly `count` such processes are there, or `bound` has passed, and answers how
// many there are then: a killed process takes a moment to leave /proc, and a started one to
// appear, however long a busy machine makes that moment.
int wait_for_processes_with(const std::string& marker, int count,
                            std::chrono::milliseconds bound = std::chrono::seconds(20));

// Absolute path of a fake tool script under tests/support/fakes.
std::string fake(const std::string& name);

}  // namespace lm::testing
