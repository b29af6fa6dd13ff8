/*
 * Answers questions about the Linux host and the running program, does small file operations, and
 * decodes GB18030 text. The functions keep no state of their own between calls. Lookups and
 * decoding report failure as an empty optional, while the file operations return a failure
 * carrying the errno text.
 */
#include <iconv.h>
#include <sched.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include "platform/platform.h"

namespace lm::platform {
namespace {

// Owns one iconv descriptor; each call opens its own, so decoding is thread-safe.
class Iconv {
 public:
  Iconv(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Iconv() {
    if (ok()) iconv_close(cd_);
  }
  Iconv(const Iconv&) = delete;
  Iconv& operator=(const Iconv&) = delete;
  // iconv_open signals failure with -1 cast to the descriptor type, not with null.
  bool ok() const { return cd_ != reinterpret_cast<iconv_t>(-1); }
  iconv_t get() const { return cd_; }

 private:
  iconv_t cd_;
};

}  // namespace

std::string error_text(int code) { return std::generic_category().message(code); }

AdapterQuery adapter_query() { return AdapterQuery::LinuxPci; }

std::vector<std::string> program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void use_utf8_console() {}

void harden_process() {}

std::string system_program(const std::string& relative) { return "/usr/bin/" + relative; }

unsigned cpu_count() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // The affinity mask counts only processors this process may use: pinned to 2 of 16, it gets 2.
  // If the call fails, the online count stands in, and 0 means unknown.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return static_cast<unsigned>(n);
  }
  const long n = sysconf(_SC_NPROCESSORS_ONLN);
  return n > 0 ? static_cast<unsigned>(n) : 0;
}

std::optional<std::string> executable_path() {
  std::string buf(256, '\0');
  for (;;) {
    const ssize_t n = readlink("/proc/self/exe", buf.data(), buf.size());
    if (n < 0) return std::nullopt;
    // readlink adds no terminator and cuts silently, so a result of exactly 256 bytes in a
    // 256-byte buffer may be incomplete and is read again with 512.
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    // The link text may have been cut: try again with more room.
    buf.resize(buf.size() * 2);
  }
}

std::string executable_suffix() { return ""; }

// The literal is split because E is a hex digit and would otherwise join the \x7f escape.
std::string program_magic() { return "\x7f" "ELF"; }

char path_list_separator() { return ':'; }

bool same_path_text(const std::string& a, const std::string& b) { return a == b; }

std::optional<std::string> env(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

Status remove_file(const std::string& path) {
  if (::unlink(path.c_str()) != 0) return fail(error_text(errno));
  return {};
}

Status hard_link(const std::string& from, const std::string& to) {
  // link fails when the target name already exists, so an existing file is never replaced.
  if (link(from.c_str(), to.c_str()) != 0) return fail(ErrorKind::Io, error_text(errno));
  return {};
}

std::optional<std::string> decode_local_codepage(std::string_view bytes) {
  return decode_gb18030(bytes);
}

std::optional<std::string> decode_gb18030(std::string_view bytes) {
  Iconv cd("UTF-8", "GB18030");
  if (!cd.ok()) return std::nullopt;
  // iconv takes a pointer to non-const input, hence the copy.
  std::string in(bytes);
  char* src = in.data();
  std::size_t src_left = in.size();
  std::string out;
  char buf[4096];
  while (src_left > 0) {
    char* dst = buf;
    std::size_t dst_left = sizeof buf;
    const std::size_t r = iconv(cd.get(), &src, &src_left, &dst, &dst_left);
    // Kept before the error check, since a full buffer also returns -1 and its converted bytes
    // would be lost; src has already moved past them.
    out.append(buf, static_cast<std::size_t>(dst - buf));
    // E2BIG only means the buffer is full; anything else is an invalid or cut sequence.
    if (r == static_cast<std::size_t>(-1) && errno != E2BIG) return std::nullopt;
  }
  return out;
}

bool writable_by_user(const std::string& path) { return ::access(path.c_str(), W_OK) == 0; }

bool may_write_beside_program(const std::string& folder) {
  // The trailing slash keeps the match to whole folder names: /usr/lib is refused, /usrdata is
  // not.
  return folder != "/usr" && !folder.starts_with("/usr/");
}

bool stdout_is_terminal() { return ::isatty(STDOUT_FILENO) == 1; }

bool display_available() {
  for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY"}) {
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as no display.
    if (value && *value) return true;
  }
  return false;
}

}  // namespace lm::platform
