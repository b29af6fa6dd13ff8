#pragma once
// Success or a failure. A failure carries a kind, which the code decides by, and the system's
// own text, which is shown to the user as it stands. Decide by kind, show the text; never
// compare texts.
#include <expected>
#include <string>

namespace lm {

enum class ErrorKind {
  Failed,       // no more precise kind; the text says what happened
  Cancelled,    // stopped because the job's cancel flag was set
  TimedOut,     // a child process ran past its time limit and was killed
  SpawnFailed,  // a child process could not be started
  ToolFailed,   // a child process ended with an error status
  Io,           // the system refused a file, folder or other system operation
  BadInput,     // a request, setting or file the user gave cannot be used
};

struct Error {
  ErrorKind kind = ErrorKind::Failed;
  std::string text;  // for display; never compared to decide anything
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

// A failure without a more precise kind.
inline std::unexpected<Error> fail(std::string text) {
  return std::unexpected(Error{ErrorKind::Failed, std::move(text)});
}
inline std::unexpected<Error> fail(ErrorKind kind, std::string text) {
  return std::unexpected(Error{kind, std::move(text)});
}
// Passes a step's failure upwards unchanged, its kind included.
inline std::unexpected<Error> fail(Error error) { return std::unexpected(std::move(error)); }

// The text of a step stopped by the cancel flag, where a stopped step is shown at all (a row
// that was being finished when the stop came).
inline constexpr const char* kCancelledText = "任务已停止";
// The failure of a step stopped by the job's cancel flag.
inline std::unexpected<Error> cancelled() { return fail(ErrorKind::Cancelled, kCancelledText); }

}  // namespace lm
