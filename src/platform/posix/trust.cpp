// Whether another user could change a file or folder: by owning it, by writing to it, or by
// owning or writing to a folder on the way (where a file could be swapped or a link planted).
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <memory>

#include "platform/platform.h"

namespace lm::platform {
namespace {

// A sticky folder (such as /tmp) lets nobody but an entry's owner rename or remove it, so
// it may be shared on the way; the entry itself is judged on its own.
bool component_ok(const struct stat& st, bool last) {
  if (st.st_uid != ::getuid() && st.st_uid != 0) return false;
  if (S_ISLNK(st.st_mode)) return true;  // its mode means nothing; the target is checked too
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) == 0) return true;
  return !last && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX) != 0;
}

bool entry_ok(const std::string& path, bool last) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && component_ok(st, last);
}

// Every prefix of an absolute path, from "/" to the whole path, as written (links not resolved).
bool chain_ok(const std::string& path) {
  if (path.empty() || path.front() != '/') return false;
  if (!entry_ok("/", path.find_first_not_of('/') == std::string::npos)) return false;
  for (std::size_t pos = 1; pos < path.size();) {
    const std::size_t next = path.find('/', pos);
    if (next == pos) {  // a doubled separator
      ++pos;
      continue;
    }
    const bool last = next == std::string::npos || path.find_first_not_of('/', next) == std::string::npos;
    if (!entry_ok(path.substr(0, next), last)) return false;
    if (next == std::string::npos) break;
    pos = next + 1;
  }
  return true;
}

std::string absolute(const std::string& path) {
  if (!path.empty() && path.front() == '/') return path;
  char buf[PATH_MAX];
  if (!::getcwd(buf, sizeof buf)) return {};
  return std::string(buf) + "/" + path;
}

}  // namespace

// The dynamic loader never looks in a program's own folder here: nothing more to judge.
bool safe_to_run(const std::string& path) { return safe_from_other_users(path); }

bool safe_from_other_users(const std::string& path) {
  std::string full = absolute(path);
  while (full.size() > 1 && full.back() == '/') full.pop_back();
  if (!chain_ok(full)) return false;
  // The links on the way were judged by their owners; now the place they lead to.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(full.c_str(), nullptr), &std::free);
  return real && chain_ok(real.get());
}

}  // namespace lm::platform
