/*
 * Gives tests temporary folders, scoped environment changes, shell commands, a second user
 * identity, generated media and process counts. Fixture media is made by passing an ffmpeg
 * argument string to one helper, which quotes the output path, runs the command through sh and
 * throws on a nonzero status. TempDir and ScopedEnv undo their effect in their destructors. The
 * environment belongs to the whole process, so overlapping scopes for the same variable must end
 * in reverse order to restore the first value.
 */
#include "support/testing.h"

#include <dirent.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace lm::testing {

TempDir::TempDir() {
  // mkdtemp overwrites the six X characters in place, so the pattern must be a writable string.
  std::string pattern = "/tmp/lumerra-test-XXXXXX";
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // The error_code overload reports a failed removal without throwing, which a destructor must not
  // do.
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
  // The old value is copied before setenv, which may invalidate the pointer from getenv. An empty
  // old_ means the variable was unset, which differs from set to an empty text.
  if (const char* old = std::getenv(name_.c_str())) old_ = old;
  if (value)
    setenv(name_.c_str(), value->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

ScopedEnv::~ScopedEnv() {
  if (old_)
    setenv(name_.c_str(), old_->c_str(), 1);
  else
    unsetenv(name_.c_str());
}

int sh(const std::string& command_line) {
  const int status = std::system(command_line.c_str());
  // A command that ends with exit 3 gives 3; a shell killed by a signal has no exit status and
  // gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string sh_output(const std::string& command_line) {
  std::string out;
  FILE* pipe = popen(command_line.c_str(), "r");
  if (!pipe) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, pipe)) > 0) out.append(buf, n);
  // The exit status is dropped, so a failing command still answers what it printed.
  pclose(pipe);
  return out;
}

bool other_user_available() {
  return ::getuid() == 0 && ::access("/usr/bin/setpriv", X_OK) == 0;
}

bool as_other_user(const std::function<bool()>& body) {
  const pid_t child = ::fork();
  if (child < 0) return false;
  if (child == 0) {
    // Groups and group ids go first: once the process has given up uid 0 it may no longer change
    // them. The child then leaves through _exit, which skips the exit handlers and stdio buffers
    // inherited from the parent.
    const bool dropped = ::setgroups(0, nullptr) == 0 && ::setresgid(kOtherUid, kOtherUid, kOtherUid) == 0 &&
                         ::setresuid(kOtherUid, kOtherUid, kOtherUid) == 0;
    ::_exit(dropped && body() ? 0 : 1);
  }
  int status = 0;
  // A signal can interrupt the wait, so it is repeated until the child is reaped.
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

int other_user_sh(const std::string& command_line) {
  return sh("/usr/bin/setpriv --reuid=65534 --regid=65534 --clear-groups /bin/sh -c " +
            shq(command_line));
}

// A quote cannot be escaped inside single quotes, so each one closes the text, adds an escaped
// quote and reopens it: a'b becomes 'a'\''b'.
std::string shq(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\'')
      out += "'\\''";
    else
      out += c;
  }
  return out + "'";
}

void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f << bytes;
}

std::string read_file(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

bool exists(const std::string& path) {
  std::error_code ec;
  return std::filesystem::exists(path, ec);
}

namespace {
void ffmpeg_or_throw(const std::string& args, const std::string& path) {
  const std::string cmd = "ffmpeg -hide_banner -loglevel error -nostdin -y " + args + " " +
                          shq(path) + " </dev/null";
  if (sh(cmd) != 0) throw std::runtime_error("fixture ffmpeg failed: " + cmd);
}
}  // namespace

std::string make_picture(const std::string& path, int width, int height, const std::string& color) {
  // A gradient-free test pattern would compress too well to exercise the encoder; testsrc2
  // gives real detail at any size.
  ffmpeg_or_throw("-f lavfi -i " + shq("testsrc2=s=" + std::to_string(width) + "x" +
                                       std::to_string(height) + ",drawbox=c=" + color +
                                       ":t=8") +
                      " -frames:v 1 -update 1",
                  path);
  return path;
}

std::string make_tone(const std::string& path, double seconds, int frequency, int channels) {
  ffmpeg_or_throw("-f lavfi -i " + shq("sine=f=" + std::to_string(frequency) + ":d=" +
                                       std::to_string(seconds)) +
                      " -ac " + std::to_string(channels),
                  path);
  return path;
}

std::string make_click_track(const std::string& path, double seconds, int bpm) {
  // At 120 beats per minute the period is 0.5 s. The backslashes before the commas below keep
  // ffmpeg's filter parser from splitting the expression there.
  const double period = 60.0 / bpm;
  // A 30 ms burst of noise at the start of every beat, silence in between.
  const std::string expr = "if(lt(mod(t\\," + std::to_string(period) + ")\\,0.03)\\,random(0)*2-1\\,0)";
  ffmpeg_or_throw("-f lavfi -i " + shq("aevalsrc=" + expr + ":s=44100:d=" + std::to_string(seconds)),
                  path);
  return path;
}

int count_processes_with(const std::string& marker) {
  int count = 0;
  DIR* proc = opendir("/proc");
  if (!proc) return 0;
  while (dirent* e = readdir(proc)) {
    // Process folders in /proc have numeric names; the other entries are passed over.
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string cmdline = read_file(std::string("/proc/") + e->d_name + "/cmdline");
    // Arguments are separated by NUL bytes; as spaces they let a marker span several arguments.
    for (char& c : cmdline)
      if (c == '\0') c = ' ';
    // The calling process is left out, since its own command line may hold the marker.
    if (cmdline.find(marker) != std::string::npos && std::to_string(getpid()) != e->d_name) ++count;
  }
  closedir(proc);
  return count;
}

int wait_for_processes_with(const std::string& marker, int count, std::chrono::milliseconds bound) {
  const auto give_up = std::chrono::steady_clock::now() + bound;
  // One count is taken before the clock is looked at, so a zero bound still gives a real answer.
  int now = count_processes_with(marker);
  while (now != count && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    now = count_processes_with(marker);
  }
  return now;
}

std::string fake(const std::string& name) { return std::string(LUMERRA_TEST_FAKES_DIR) + "/" + name; }

}  // namespace lm::testing
