#include "platform/reception.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/platform.h"
#include "platform/common/pending_request.h"
#include "platform/posix/exec_support.h"

namespace lm::platform {
namespace {

int fd_of(const PendingRequest& p) { return static_cast<int>(p.socket); }

// A refusal is a courtesy: the connection ends whether or not the peer takes it.
void answer_and_close(int fd, const std::string& answer) {
  if (!answer.empty()) (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(fd);
}

// Sends the refusal and stops sending; what the peer still sends is read and dropped for a
// moment, since closing with unread bytes would reset the connection before the peer has
// read the answer.
void answer_and_drain(PendingRequest& p, const std::string& answer) {
  if (!answer.empty()) (void)::send(fd_of(p), answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(fd_of(p), SHUT_WR);
  start_draining(p);
}

}  // namespace

struct Reception::Impl {
  ReceptionRules rules;
  posix::Pipe wake;
  std::thread thread;
  std::mutex mutex;
  std::vector<int> arrived;  // guarded by mutex
  bool stopping = false;     // guarded by mutex
  std::vector<PendingRequest> pending;  // reception thread only

  void run() {
    std::vector<pollfd> fds;
    for (;;) {
      if (!take_arrivals()) break;
      fds.assign(1, pollfd{wake.read.get(), POLLIN, 0});
      ReceptionClock::time_point next = ReceptionClock::now() + std::chrono::seconds(1);
      for (const PendingRequest& p : pending) {
        fds.push_back(pollfd{fd_of(p), POLLIN, 0});
        next = std::min(next, p.due);
      }
      const int ready = ::poll(fds.data(), fds.size(), wait_ms_until(next));
      if (ready < 0 && errno != EINTR) break;
      if (ready > 0 && (fds[0].revents & POLLIN)) drain_wake();
      std::vector<PendingRequest> still;
      for (std::size_t i = 0; i < pending.size(); ++i) {
        PendingRequest& p = pending[i];
        if (ready > 0 && fds[i + 1].revents != 0 && !read_some(p)) continue;
        if (p.socket < 0) continue;
        if (ReceptionClock::now() >= p.due) {
          answer_and_close(fd_of(p), p.draining ? std::string() : rules.late_answer);
          continue;
        }
        still.push_back(std::move(p));
      }
      pending = std::move(still);
    }
    for (const PendingRequest& p : pending) ::close(fd_of(p));
    pending.clear();
  }

  // False once stop() was called.
  bool take_arrivals() {
    std::vector<int> fresh;
    {
      std::lock_guard lock(mutex);
      if (stopping) return false;
      fresh.swap(arrived);
    }
    for (int fd : fresh) {
      ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
      if (pending.size() >= rules.max_pending) {
        ::close(fd_of(pending.front()));
        pending.erase(pending.begin());
      }
      pending.push_back({fd, ReceptionClock::now() + rules.deadline, {}});
    }
    return true;
  }

  void drain_wake() {
    char buf[64];
    while (::read(wake.read.get(), buf, sizeof buf) > 0) {
    }
  }

  // Reads what is there and judges it; false when the connection left the reception
  // (handed on, refused or gone).
  bool read_some(PendingRequest& p) {
    char buf[16384];
    for (;;) {
      const ssize_t n = ::recv(fd_of(p), buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0) {
        if (!take_bytes(p, buf, static_cast<std::size_t>(n), rules)) break;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      ::close(fd_of(p));  // closed by the peer or failed before the request was whole
      return false;
    }
    NextStep next = judge_pending(p, rules);
    switch (next.kind) {
      case NextStep::Kind::KeepReading:
        return true;
      case NextStep::Kind::Refuse:
        answer_and_drain(p, next.answer);
        return true;
      case NextStep::Kind::Close:
        ::close(fd_of(p));
        return false;
      case NextStep::Kind::HandOff:
        break;
    }
    ::fcntl(fd_of(p), F_SETFL, ::fcntl(fd_of(p), F_GETFL) & ~O_NONBLOCK);
    rules.handoff(p.socket, std::move(p.bytes));
    return false;
  }

  void wake_up() { (void)!::write(wake.write.get(), "x", 1); }
};

Result<std::unique_ptr<Reception>> Reception::start(ReceptionRules rules) {
  auto impl = std::make_unique<Impl>();
  impl->rules = std::move(rules);
  int error = 0;
  if (!posix::make_pipe(impl->wake, error)) return fail(ErrorKind::Io, error_text(error));
  ::fcntl(impl->wake.read.get(), F_SETFL, O_NONBLOCK);
  ::fcntl(impl->wake.write.get(), F_SETFL, O_NONBLOCK);
  Impl* raw = impl.get();
  impl->thread = std::thread([raw] { raw->run(); });
  return std::unique_ptr<Reception>(new Reception(std::move(impl)));
}

Reception::Reception(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

Reception::~Reception() { stop(); }

void Reception::add(Socket socket) {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping) {
      ::close(static_cast<int>(socket));
      return;
    }
    impl_->arrived.push_back(static_cast<int>(socket));
  }
  impl_->wake_up();
}

void Reception::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping) return;
    impl_->stopping = true;
    for (int fd : impl_->arrived) ::close(fd);
    impl_->arrived.clear();
  }
  impl_->wake_up();
  if (impl_->thread.joinable()) impl_->thread.join();
}

bool socket_writable(Socket socket, std::chrono::milliseconds limit) {
  pollfd p{static_cast<int>(socket), POLLOUT | POLLIN, 0};
  int ready;
  while ((ready = ::poll(&p, 1, static_cast<int>(limit.count()))) < 0 && errno == EINTR) {
  }
  if (ready <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
  // The request was read whole, so readable now means the peer has hung up (or sent more,
  // which is never read): an event stream to a vanished page ends here.
  char c;
  if ((p.revents & POLLIN) && ::recv(static_cast<int>(socket), &c, 1, MSG_PEEK | MSG_DONTWAIT) == 0) return false;
  return (p.revents & POLLOUT) != 0;
}

bool send_all(Socket socket, const char* data, std::size_t size, std::chrono::milliseconds limit) {
  while (size > 0) {
    if (!socket_writable(socket, limit)) return false;
    const ssize_t n = ::send(static_cast<int>(socket), data, size, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

void close_socket(Socket socket) { ::close(static_cast<int>(socket)); }

bool claim_listening_address(Socket socket) {
  // SO_REUSEADDR lets a restart bind at once while old connections linger, and never lets a
  // second socket listen on the same port; SO_REUSEPORT would, for any process of this user.
  const int fd = static_cast<int>(socket);
  int yes = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0) return false;
  int shared = 0;
  socklen_t size = sizeof shared;
  return ::getsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &shared, &size) == 0 && shared == 0;
}

namespace {

std::string address_text(const sockaddr_storage& addr, int& port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (addr.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&addr);
    ::inet_ntop(AF_INET, &in->sin_addr, text, sizeof text);
    port = ntohs(in->sin_port);
  } else if (addr.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&addr);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, text, sizeof text);
    port = ntohs(in6->sin6_port);
  }
  return text;
}

// One end of the connection, asked with getpeername or getsockname.
std::string end_address(Socket socket, int (*ask)(int, sockaddr*, socklen_t*), int& port) {
  sockaddr_storage addr{};
  socklen_t len = sizeof addr;
  port = 0;
  if (ask(static_cast<int>(socket), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
  return address_text(addr, port);
}

}  // namespace

std::string socket_peer(Socket socket, int& port) { return end_address(socket, ::getpeername, port); }

std::string socket_local(Socket socket, int& port) { return end_address(socket, ::getsockname, port); }

}  // namespace lm::platform
