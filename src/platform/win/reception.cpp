// The reception thread on Winsock: WSAPoll over the connections being read and one wake-up
// socket (a loopback datagram socket that sends to itself), mirroring the Linux side.
#include "platform/reception.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <algorithm>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/common/pending_request.h"
#include "platform/platform.h"
#include "platform/win/wide.h"

namespace lm::platform {
namespace {

SOCKET as_socket(Socket s) { return static_cast<SOCKET>(s); }

void set_blocking(SOCKET s, bool blocking) {
  u_long non_blocking = blocking ? 0 : 1;
  ::ioctlsocket(s, FIONBIO, &non_blocking);
}

bool would_block() { return ::WSAGetLastError() == WSAEWOULDBLOCK; }

// A refusal is a courtesy: the connection ends whether or not the peer takes it.
void answer_and_close(SOCKET fd, const std::string& answer) {
  if (!answer.empty()) (void)::send(fd, answer.data(), static_cast<int>(answer.size()), 0);
  ::closesocket(fd);
}

// Sends the refusal and stops sending; what the peer still sends is read and dropped for a
// moment, since closing with unread bytes would reset the connection before the peer has
// read the answer.
void answer_and_drain(PendingRequest& p, const std::string& answer) {
  if (!answer.empty()) (void)::send(as_socket(p.socket), answer.data(), static_cast<int>(answer.size()), 0);
  ::shutdown(as_socket(p.socket), SD_SEND);
  start_draining(p);
}

bool winsock_ready() {
  static const bool ready = [] {
    WSADATA data{};
    return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  return ready;
}

}  // namespace

struct Reception::Impl {
  ReceptionRules rules;
  SOCKET wake = INVALID_SOCKET;
  std::thread thread;
  std::mutex mutex;
  std::vector<SOCKET> arrived;  // guarded by mutex
  bool stopping = false;        // guarded by mutex
  std::vector<PendingRequest> pending;  // reception thread only

  ~Impl() {
    if (wake != INVALID_SOCKET) ::closesocket(wake);
  }

  void run() {
    std::vector<WSAPOLLFD> fds;
    for (;;) {
      if (!take_arrivals()) break;
      fds.assign(1, WSAPOLLFD{wake, POLLRDNORM, 0});
      ReceptionClock::time_point next = ReceptionClock::now() + std::chrono::seconds(1);
      for (const PendingRequest& p : pending) {
        fds.push_back(WSAPOLLFD{as_socket(p.socket), POLLRDNORM, 0});
        next = std::min(next, p.due);
      }
      const int ready = ::WSAPoll(fds.data(), static_cast<ULONG>(fds.size()), wait_ms_until(next));
      if (ready < 0) break;
      if (ready > 0 && fds[0].revents != 0) drain_wake();
      std::vector<PendingRequest> still;
      for (std::size_t i = 0; i < pending.size(); ++i) {
        PendingRequest& p = pending[i];
        if (ready > 0 && fds[i + 1].revents != 0 && !read_some(p)) continue;
        if (ReceptionClock::now() >= p.due) {
          answer_and_close(as_socket(p.socket), p.draining ? std::string() : rules.late_answer);
          continue;
        }
        still.push_back(std::move(p));
      }
      pending = std::move(still);
    }
    for (const PendingRequest& p : pending) ::closesocket(as_socket(p.socket));
    pending.clear();
  }

  bool take_arrivals() {
    std::vector<SOCKET> fresh;
    {
      std::lock_guard lock(mutex);
      if (stopping) return false;
      fresh.swap(arrived);
    }
    for (SOCKET fd : fresh) {
      set_blocking(fd, false);
      if (pending.size() >= rules.max_pending) {
        ::closesocket(as_socket(pending.front().socket));
        pending.erase(pending.begin());
      }
      pending.push_back({static_cast<Socket>(fd), ReceptionClock::now() + rules.deadline, {}});
    }
    return true;
  }

  void drain_wake() {
    char buf[64];
    while (::recv(wake, buf, sizeof buf, 0) > 0) {
    }
  }

  // Reads what is there and judges it; false when the connection left the reception
  // (handed on, refused or gone).
  bool read_some(PendingRequest& p) {
    const SOCKET fd = as_socket(p.socket);
    char buf[16384];
    for (;;) {
      const int n = ::recv(fd, buf, sizeof buf, 0);
      if (n > 0) {
        if (!take_bytes(p, buf, static_cast<std::size_t>(n), rules)) break;
        continue;
      }
      if (n < 0 && would_block()) break;
      ::closesocket(fd);  // closed by the peer or failed before the request was whole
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
        ::closesocket(fd);
        return false;
      case NextStep::Kind::HandOff:
        break;
    }
    set_blocking(fd, true);
    rules.handoff(p.socket, std::move(p.bytes));
    return false;
  }

  void wake_up() {
    sockaddr_in self{};
    int len = sizeof self;
    if (::getsockname(wake, reinterpret_cast<sockaddr*>(&self), &len) == 0)
      (void)::sendto(wake, "x", 1, 0, reinterpret_cast<sockaddr*>(&self), len);
  }
};

Result<std::unique_ptr<Reception>> Reception::start(ReceptionRules rules) {
  if (!winsock_ready()) return fail(win::error_message(static_cast<DWORD>(::WSAGetLastError())));
  auto impl = std::make_unique<Impl>();
  impl->rules = std::move(rules);
  impl->wake = ::WSASocketW(AF_INET, SOCK_DGRAM, IPPROTO_UDP, nullptr, 0, WSA_FLAG_NO_HANDLE_INHERIT);
  sockaddr_in loopback{};
  loopback.sin_family = AF_INET;
  loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (impl->wake == INVALID_SOCKET ||
      ::bind(impl->wake, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) != 0)
    return fail(win::error_message(static_cast<DWORD>(::WSAGetLastError())));
  set_blocking(impl->wake, false);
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
      ::closesocket(as_socket(socket));
      return;
    }
    impl_->arrived.push_back(as_socket(socket));
  }
  impl_->wake_up();
}

void Reception::stop() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->stopping) return;
    impl_->stopping = true;
    for (SOCKET fd : impl_->arrived) ::closesocket(fd);
    impl_->arrived.clear();
  }
  impl_->wake_up();
  if (impl_->thread.joinable()) impl_->thread.join();
}

bool socket_writable(Socket socket, std::chrono::milliseconds limit) {
  WSAPOLLFD p{as_socket(socket), POLLWRNORM | POLLRDNORM, 0};
  const int ready = ::WSAPoll(&p, 1, static_cast<int>(limit.count()));
  if (ready <= 0 || (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) return false;
  // The request was read whole, so readable now means the peer has hung up (or sent more,
  // which is never read): an event stream to a vanished page ends here.
  char c;
  if ((p.revents & POLLRDNORM) && ::recv(as_socket(socket), &c, 1, MSG_PEEK) == 0) return false;
  return (p.revents & POLLWRNORM) != 0;
}

bool send_all(Socket socket, const char* data, std::size_t size, std::chrono::milliseconds limit) {
  // Windows has no SIGPIPE; a send to a closed peer just fails. Each send is non-blocking, so
  // that a peer that stops reading costs at most the limit.
  const SOCKET s = as_socket(socket);
  set_blocking(s, false);
  bool ok = true;
  while (size > 0) {
    if (!socket_writable(socket, limit)) {
      ok = false;
      break;
    }
    const int chunk = size > (1 << 20) ? (1 << 20) : static_cast<int>(size);
    const int n = ::send(s, data, chunk, 0);
    if (n < 0 && would_block()) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  set_blocking(s, true);
  return ok;
}

void close_socket(Socket socket) { ::closesocket(as_socket(socket)); }

bool claim_listening_address(Socket socket) {
  const SOCKET s = as_socket(socket);
  BOOL yes = TRUE;
  if (::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes) != 0)
    return false;
  BOOL exclusive = FALSE;
  int size = sizeof exclusive;
  return ::getsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<char*>(&exclusive), &size) == 0 &&
         exclusive != FALSE;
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

std::string end_address(Socket socket, int (WSAAPI* ask)(SOCKET, sockaddr*, int*), int& port) {
  sockaddr_storage addr{};
  int len = sizeof addr;
  port = 0;
  if (ask(as_socket(socket), reinterpret_cast<sockaddr*>(&addr), &len) != 0) return {};
  return address_text(addr, port);
}

}  // namespace

std::string socket_peer(Socket socket, int& port) { return end_address(socket, ::getpeername, port); }

std::string socket_local(Socket socket, int& port) { return end_address(socket, ::getsockname, port); }

}  // namespace lm::platform
