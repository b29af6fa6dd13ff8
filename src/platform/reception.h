#pragma once
// Reading requests off accepted connections on one thread of its own, so that a slow or
// unfinished request never holds a worker thread: a connection is handed on only once the
// caller's judge says its bytes form a whole request. Thread-safe.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/result.h"

namespace lm::platform {

using Socket = std::intptr_t;  // the platform's socket handle

struct Judgement {
  enum class Kind { More, Whole, Refused } kind = Kind::More;
  std::string answer;  // for Refused: the bytes sent back before the connection is closed
};

struct ReceptionRules {
  std::chrono::milliseconds deadline{10000};  // from arrival to the request's last byte
  std::size_t max_bytes = 2 * 1024 * 1024;    // never buffered beyond this, whatever the judge says
  // Connections read at once; one more ends the one waiting longest.
  std::size_t max_pending = 256;
  std::function<Judgement(const std::string& bytes)> judge;
  std::string late_answer;  // sent when the deadline passes
  // Takes the connection and its whole request; runs on the reception thread, must be quick.
  std::function<void(Socket, std::string)> handoff;
};

class Reception {
 public:
  static Result<std::unique_ptr<Reception>> start(ReceptionRules rules);
  // stop().
  ~Reception();
  Reception(const Reception&) = delete;
  Reception& operator=(const Reception&) = delete;

  // Takes ownership of an accepted connection.
  void add(Socket socket);
  // Closes every connection still being read and joins the thread; idempotent.
  void stop();

  struct Impl;

 private:
  explicit Reception(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Sends all bytes, waiting at most `limit` for the connection to take each part; false when
// it cannot (closed, reset, or too slow). Never raises SIGPIPE.
bool send_all(Socket socket, const char* data, std::size_t size, std::chrono::milliseconds limit);
// True when the connection can take bytes within `limit` and has not been closed.
bool socket_writable(Socket socket, std::chrono::milliseconds limit);
void close_socket(Socket socket);

// Sets up a socket that is about to be bound for listening so that no other socket, of this
// user or another, can bind the same address and port while it is open. Windows:
// SO_EXCLUSIVEADDRUSE alone (beside SO_REUSEADDR it is refused, and SO_REUSEADDR lets another
// user's socket take over the port and with it the page's requests); Linux: SO_REUSEADDR
// alone, never SO_REUSEPORT. False when the option did not take: the socket must not be used.
bool claim_listening_address(Socket socket);
// The peer's address and port; "" and 0 when unknown.
std::string socket_peer(Socket socket, int& port);
std::string socket_local(Socket socket, int& port);

}  // namespace lm::platform
