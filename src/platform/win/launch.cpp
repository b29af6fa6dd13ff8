/*
 * Turns a program name and its arguments into a running process that nobody waits for. The name is
 * first resolved to a file, then the command line is built from that file and the arguments, and
 * only then is the process started. Each stage returns its error as a result, and a failed stage
 * stops the ones after it. The lookup and the raw start also stand alone in the win namespace, for
 * callers that build their own command line.
 */
#include "platform/win/launch.h"

#include <windows.h>

#include <cerrno>

#include "platform/platform.h"
#include "platform/native_path.h"
#include "platform/win/command_line.h"
#include "platform/win/wide.h"

namespace lm::platform::win {
namespace {

bool is_file(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// The dot must come after the last separator, so "a.b\tool" has no extension. A version number
// counts as one: "tool-1.2" gets no ".exe" added.
bool has_extension(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  const std::size_t sep = name.find_last_of("\\/");
  return dot != std::string::npos && (sep == std::string::npos || dot > sep);
}

}  // namespace

Result<std::wstring> find_program(const std::string& program) {
  // A path is returned without checking that the file exists; a wrong one shows up when the
  // process is started.
  if (program.find_first_of("\\/:") != std::string::npos) return widen(program);
  const std::string name = has_extension(program) ? program : program + ".exe";
  if (const auto path = env("PATH")) {
    std::size_t start = 0;
    // Once the last entry is done, start is size() + 1 and the loop ends. Empty entries, as in
    // "C:\a;;D:\b", fail the absolute-path test and are skipped.
    while (start <= path->size()) {
      std::size_t end = path->find(';', start);
      if (end == std::string::npos) end = path->size();
      std::string folder = path->substr(start, end - start);
      // PATH entries may be quoted; the quotes are not part of the folder name.
      if (folder.size() >= 2 && folder.front() == '"' && folder.back() == '"') folder = folder.substr(1, folder.size() - 2);
      // A relative entry would name a folder below the working folder.
      if (is_absolute_path(folder)) {
        const char last = folder.back();
        const std::wstring candidate = widen(folder + (last == '\\' || last == '/' ? "" : "\\") + name);
        if (is_file(candidate)) return candidate;
      }
      start = end + 1;
    }
  }
  return fail(error_message(ERROR_FILE_NOT_FOUND));
}

// CreateProcessW may write into the command line it is given, so it gets a copy, renewed before
// the second attempt.
Status launch_line_detached(const std::wstring& program_file, const std::wstring& line) {
  std::wstring mutable_line = line;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  const DWORD flags = CREATE_NEW_PROCESS_GROUP | DETACHED_PROCESS | CREATE_UNICODE_ENVIRONMENT;
  // Outside our job, so that it outlives us even when we run inside a job that kills on close;
  // a job that forbids leaving still lets the start happen inside it.
  BOOL started = ::CreateProcessW(program_file.c_str(), mutable_line.data(), nullptr, nullptr, FALSE,
                                  flags | CREATE_BREAKAWAY_FROM_JOB, nullptr, nullptr, &startup, &info);
  // Access denied is the error for a job that forbids leaving; other errors are final and not
  // retried.
  if (!started && ::GetLastError() == ERROR_ACCESS_DENIED) {
    mutable_line = line;
    started = ::CreateProcessW(program_file.c_str(), mutable_line.data(), nullptr, nullptr, FALSE, flags, nullptr,
                               nullptr, &startup, &info);
  }
  if (!started) return fail(error_message(::GetLastError()));
  ::CloseHandle(info.hThread);
  ::CloseHandle(info.hProcess);
  return {};
}

}  // namespace lm::platform::win

namespace lm::platform {

// The resolved file, not the name as given, becomes the first item of the command line. Arguments
// that cannot be put into a command line give EINVAL.
Status launch_detached(const std::string& program, const std::vector<std::string>& args) {
  auto file = win::find_program(program);
  if (!file) return fail(file.error());
  const auto line = win::command_line(win::narrow(*file), args);
  if (!line) return fail(error_text(EINVAL));
  return win::launch_line_detached(*file, win::widen(*line));
}

}  // namespace lm::platform
