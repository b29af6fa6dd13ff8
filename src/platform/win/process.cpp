// Waited-for children on Windows: CreateProcessW without a console window, stdin from the
// null device (or a pipe the caller feeds), both streams piped, and each child in a job object that kills everything in
// it when its last handle closes. Our process holds that handle, so no child outlives the
// run, nor the program if it dies.
#include "platform/process.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <span>
#include <mutex>
#include <set>
#include <thread>

#include "platform/platform.h"
#include "platform/win/command_line.h"
#include "platform/win/launch.h"
#include "platform/win/wide.h"

namespace lm::platform {
namespace {

using Clock = std::chrono::steady_clock;
constexpr UINT kKilledCode = 1;  // the exit code a kill leaves
constexpr DWORD kCancelLook = 50;  // ms between looks at the cancel flag

// The jobs of running children, so that the end of the program can kill them all.
struct LiveJobs {
  std::mutex mutex;
  std::set<HANDLE> jobs;  // guarded by mutex
  bool ending = false;    // guarded by mutex
};

LiveJobs& live_jobs() {
  static LiveJobs live;
  return live;
}

// A job whose children die when the job is closed; registered while it lives.
class Job {
 public:
  Job() : handle_(::CreateJobObjectW(nullptr, nullptr)) {
    if (!handle_.valid()) return;
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
    // A child that crashes (ffmpeg on a damaged picture) ends at once, whatever error mode it
    // sets for itself, rather than wait on a crash dialog until its time limit.
    limits.BasicLimitInformation.LimitFlags =
        JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE | JOB_OBJECT_LIMIT_DIE_ON_UNHANDLED_EXCEPTION;
    if (!::SetInformationJobObject(handle_.get(), JobObjectExtendedLimitInformation, &limits, sizeof limits))
      handle_.reset();
  }
  ~Job() {
    if (!handle_.valid()) return;
    kill();
    std::lock_guard lock(live_jobs().mutex);
    live_jobs().jobs.erase(handle_.get());
  }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;

  bool valid() const { return handle_.valid(); }
  HANDLE get() const { return handle_.get(); }
  // False when the program is ending: the job is killed at once.
  bool enlist() {
    LiveJobs& live = live_jobs();
    std::lock_guard lock(live.mutex);
    if (live.ending) return false;
    live.jobs.insert(handle_.get());
    return true;
  }
  void kill() { ::TerminateJobObject(handle_.get(), kKilledCode); }

 private:
  win::Handle handle_;
};

// Bytes of the two streams in arrival order, filled by one reader thread per pipe and
// emptied by the thread that runs the child.
class Arrivals {
 public:
  Arrivals() : wake_(::CreateEventW(nullptr, FALSE, FALSE, nullptr)) {}
  HANDLE wake() const { return wake_.get(); }
  void push(int stream, std::string bytes) {
    {
      std::lock_guard lock(mutex_);
      if (bytes.empty()) ++ended_;
      chunks_.push_back({stream, std::move(bytes)});
    }
    ::SetEvent(wake_.get());
  }
  // Hands every chunk that arrived to the callbacks; true once both streams have ended.
  bool deliver(const RunOptions& options) {
    std::deque<std::pair<int, std::string>> taken;
    bool all_ended;
    {
      std::lock_guard lock(mutex_);
      taken.swap(chunks_);
      all_ended = ended_ == 2;
    }
    for (auto& [stream, bytes] : taken) {
      if (bytes.empty()) continue;
      const auto& callback = stream == 1 ? options.on_stdout : options.on_stderr;
      if (callback) callback(bytes);
    }
    return all_ended;
  }

 private:
  win::Handle wake_;
  std::mutex mutex_;
  std::deque<std::pair<int, std::string>> chunks_;  // guarded by mutex_; empty bytes: end
  int ended_ = 0;                                   // guarded by mutex_
};

void read_pipe(HANDLE pipe, int stream, Arrivals& arrivals) {
  std::string buffer(65536, '\0');
  for (;;) {
    DWORD got = 0;
    if (!::ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &got, nullptr) || got == 0) break;
    arrivals.push(stream, buffer.substr(0, got));
  }
  arrivals.push(stream, {});
}

struct Pipe {
  win::Handle read;
  win::Handle write;  // inheritable: the child's end
};

bool make_pipe(Pipe& pipe) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  if (!::CreatePipe(&r, &w, &inherit, 0)) return false;
  pipe.read.reset(r);
  pipe.write.reset(w);
  return ::SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0) != 0;
}

// A pipe for the child's standard input: the read end is the child's (inheritable), the
// write end ours.
bool make_input_pipe(Pipe& pipe) {
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  HANDLE r = nullptr, w = nullptr;
  // A frame of video is megabytes: a larger buffer lets the child read on while the next one
  // is prepared.
  if (!::CreatePipe(&r, &w, &inherit, 1 << 20)) return false;
  pipe.read.reset(r);
  pipe.write.reset(w);
  return ::SetHandleInformation(w, HANDLE_FLAG_INHERIT, 0) != 0;
}

// Feeds the child's input from the caller's source until the source ends or the child stops
// reading (a write fails once its end is closed), then closes our end so that it sees the end.
void feed_pipe(win::Handle pipe, const std::function<std::span<const std::uint8_t>()>& source) {
  for (;;) {
    std::span<const std::uint8_t> bytes = source();
    if (bytes.empty()) return;
    while (!bytes.empty()) {
      DWORD wrote = 0;
      const DWORD size = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1 << 20));
      if (!::WriteFile(pipe.get(), bytes.data(), size, &wrote, nullptr)) return;
      bytes = bytes.subspan(wrote);
    }
  }
}

// The attribute list that lets the child inherit exactly these handles, whatever else in
// the program is inheritable at the moment another thread starts a child.
class InheritOnly {
 public:
  explicit InheritOnly(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
    SIZE_T size = 0;
    ::InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    storage_.resize(size);
    list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
    ok_ = ::InitializeProcThreadAttributeList(list_, 1, 0, &size) &&
          ::UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                      handles_.size() * sizeof(HANDLE), nullptr, nullptr);
  }
  ~InheritOnly() {
    if (list_) ::DeleteProcThreadAttributeList(list_);
  }
  InheritOnly(const InheritOnly&) = delete;
  InheritOnly& operator=(const InheritOnly&) = delete;
  bool ok() const { return ok_; }
  LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

 private:
  std::vector<HANDLE> handles_;
  std::vector<char> storage_;
  LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
  bool ok_ = false;
};

// A started child: its process inside its job, and our ends of its pipes (the input only
// when the caller feeds it).
struct Started {
  win::Handle process;
  win::Handle in;
  win::Handle out;
  win::Handle err;
};

Result<Started> start_child(const Command& command, bool fed, Job& job) {
  auto file = win::find_program(command.program);
  if (!file) return fail(file.error());
  const auto line = win::command_line(win::narrow(*file), command.args);
  if (!line) return fail(error_text(EINVAL));
  SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
  Pipe in, out, err;
  if (fed) {
    if (!make_input_pipe(in)) return fail(win::error_message(::GetLastError()));
  } else {
    in.read.reset(::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, 0, nullptr));
  }
  if (!in.read.valid() || !make_pipe(out) || !make_pipe(err)) return fail(win::error_message(::GetLastError()));
  InheritOnly inherited({in.read.get(), out.write.get(), err.write.get()});
  if (!inherited.ok()) return fail(win::error_message(::GetLastError()));

  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof startup;
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = in.read.get();
  startup.StartupInfo.hStdOutput = out.write.get();
  startup.StartupInfo.hStdError = err.write.get();
  startup.lpAttributeList = inherited.get();
  std::wstring wide_line = win::widen(*line);
  PROCESS_INFORMATION info{};
  // Suspended until it is in the job, so that nothing it starts escapes.
  const DWORD flags = CREATE_NO_WINDOW | CREATE_SUSPENDED | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  if (!::CreateProcessW(file->c_str(), wide_line.data(), nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                        &startup.StartupInfo, &info))
    return fail(win::error_message(::GetLastError()));
  Started started{win::Handle(info.hProcess), std::move(in.write), std::move(out.read), std::move(err.read)};
  win::Handle thread(info.hThread);
  if (!::AssignProcessToJobObject(job.get(), info.hProcess)) {
    const DWORD code = ::GetLastError();
    ::TerminateProcess(info.hProcess, kKilledCode);
    return fail(win::error_message(code));
  }
  if (!job.enlist()) {
    job.kill();
    return fail(error_text(ECANCELED));
  }
  ::ResumeThread(thread.get());
  return started;
}

// How long the next wait may last: up to the time limit, and short while a cancel flag is
// to be watched.
DWORD wait_ms(const RunOptions& options, Clock::time_point deadline) {
  DWORD wait = INFINITE;
  if (options.time_limit.count() > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    wait = static_cast<DWORD>(left < 0 ? 0 : left);
  }
  if (options.cancel && wait > kCancelLook) wait = kCancelLook;
  return wait;
}

}  // namespace

Result<RunOutcome> run_process(const RunOptions& options) {
  Job job;
  if (!job.valid()) return fail(win::error_message(::GetLastError()));
  auto started = start_child(options.command, bool(options.stdin_source), job);
  if (!started) return fail(started.error());
  Arrivals arrivals;
  std::jthread out_reader([&] { read_pipe(started->out.get(), 1, arrivals); });
  std::jthread err_reader([&] { read_pipe(started->err.get(), 2, arrivals); });
  // Declared last, so it is joined first: its writes fail as soon as the child is gone.
  std::jthread in_writer;
  if (options.stdin_source) {
    in_writer = std::jthread([&options, pipe = std::move(started->in)]() mutable {
      feed_pipe(std::move(pipe), options.stdin_source);
    });
  }

  const Clock::time_point deadline = Clock::now() + options.time_limit;
  RunOutcome outcome;
  bool exited = false;
  bool streams_ended = false;
  while (!(exited && streams_ended)) {
    streams_ended = arrivals.deliver(options);
    if (exited && streams_ended) break;
    HANDLE handles[2] = {arrivals.wake(), started->process.get()};
    const DWORD count = exited ? 1 : 2;
    const DWORD woke = ::WaitForMultipleObjects(count, handles, FALSE, exited ? INFINITE : wait_ms(options, deadline));
    if (!exited && woke == WAIT_OBJECT_0 + 1) {
      exited = true;
      // Whatever it left running would hold the pipes open.
      job.kill();
      continue;
    }
    if (exited) continue;
    if (woke == WAIT_FAILED) {
      // Nothing left to wait on safely: the child goes now, and its streams end with it.
      job.kill();
      ::WaitForSingleObject(started->process.get(), INFINITE);
      exited = true;
      continue;
    }
    const bool timed_out = options.time_limit.count() > 0 && Clock::now() >= deadline;
    const bool cancelled = options.cancel && options.cancel->load();
    if (timed_out || cancelled) {
      outcome.end = timed_out ? RunEnd::TimedOut : RunEnd::Cancelled;
      job.kill();
      ::WaitForSingleObject(started->process.get(), INFINITE);
      exited = true;
    }
  }
  DWORD code = kKilledCode;
  ::GetExitCodeProcess(started->process.get(), &code);
  outcome.status.code = static_cast<int>(code);
  return outcome;
}

void end_all_children() {
  LiveJobs& live = live_jobs();
  std::lock_guard lock(live.mutex);
  live.ending = true;
  for (const HANDLE job : live.jobs) ::TerminateJobObject(job, kKilledCode);
}

}  // namespace lm::platform
