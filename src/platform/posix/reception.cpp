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
#include "platform/posix/exec_support.h"

namespace lm::platform {
namespace {

using Clock = std::chrono::steady_clock;

// After a refusal, at most this much is read and dropped (for at most two seconds), so an
// ordinary client that sends its body before reading gets to see the answer.
constexpr std::size_t kDrainBytes = 8 * 1024 * 1024;

struct Pending {
  int fd = -1;
  Clock::time_point due;
  std::string bytes;
  bool draining = false;     // refused and answered; input is dropped until the peer leaves
  std::size_t dropped = 0;   // bytes dropped while draining
};

int poll_wait_ms(Clock::time_point due) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
  return static_cast<int>(std::clamp<long long>(left, 0, 1000));
}

// A refusal is a courtesy: the connection ends whether or not the peer takes it.
void answer_and_close(int fd, const std::string& answer) {
  if (!answer.empty()) (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::close(fd);
}

// Sends the refusal and stops sending; what the peer still sends is read and dropped for a
// moment, since closing with unread bytes would reset the connection before the peer has
// read the answer.
void answer_and_drain(Pending& p, const std::string& answer) {
  if (!answer.empty()) (void)::send(p.fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  ::shutdown(p.fd, SHUT_WR);
  p.draining = true;
  p.bytes.clear();
  p.due = std::min(p.due, Clock::now() + std::chrono::seconds(2));
}

}  // namespace

struct Reception::Impl {
  ReceptionRules rules;
  posix::Pipe wake;
  std::thread thread;
  std::mutex mutex;
  std::vector<int> arrived;  // guarded by mutex
  bool stopping = false;     // guarded by mutex
  std::vector<Pending> pending;  // reception thread only

  void run() {
    std::vector<pollfd> fds;
    for (;;) {
      if (!take_arrivals()) break;
      fds.assign(1, pollfd{wake.read.get(), POLLIN, 0});
      Clock::time_point next = Clock::now() + std::chrono::seconds(1);
      for (const Pending& p : pending) {
        fds.push_back(pollfd{p.fd, POLLIN, 0});
        next = std::min(next, p.due);
      }
      const int ready = ::poll(fds.data(), fds.size(), poll_wait_ms(next));
      if (ready < 0 && errno != EINTR) break;
      if (ready > 0 && (fds[0].revents & POLLIN)) drain_wake();
      std::vector<Pending> still;
      for (std::size_t i = 0; i < pending.size(); ++i) {
        Pending& p = pending[i];
        if (ready > 0 && fds[i + 1].revents != 0 && !read_some(p)) continue;
        if (p.fd < 0) continue;
        if (Clock::now() >= p.due) {
          answer_and_close(p.fd, p.draining ? std::string() : rules.late_answer);
          continue;
        }
        still.push_back(std::move(p));
      }
      pending = std::move(still);
    }
    for (const Pending& p : pending) ::close(p.fd);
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
        ::close(pending.front().fd);
        pending.erase(pending.begin());
      }
      pending.push_back({fd, Clock::now() + rules.deadline, {}});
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
  bool read_some(Pending& p) {
    char buf[16384];
    for (;;) {
      const ssize_t n = ::recv(p.fd, buf, sizeof buf, MSG_DONTWAIT);
      if (n > 0 && p.draining) {
        p.dropped += static_cast<std::size_t>(n);
        if (p.dropped > kDrainBytes) break;
        continue;
      }
      if (n > 0) {
        p.bytes.append(buf, static_cast<std::size_t>(n));
        if (p.bytes.size() > rules.max_bytes) break;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      ::close(p.fd);  // closed by the peer or failed before the request was whole
      return false;
    }
    if (p.draining) {
      if (p.dropped <= kDrainBytes) return true;
      ::close(p.fd);
      return false;
    }
    const Judgement verdict = rules.judge(p.bytes);
    if (verdict.kind == Judgement::Kind::More) {
      if (p.bytes.size() <= rules.max_bytes) return true;
      answer_and_drain(p, verdict.answer);
      return true;
    }
    if (verdict.kind == Judgement::Kind::Refused) {
      answer_and_drain(p, verdict.answer);
      return true;
    }
    ::fcntl(p.fd, F_SETFL, ::fcntl(p.fd, F_GETFL) & ~O_NONBLOCK);
    rules.handoff(p.fd, std::move(p.bytes));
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
