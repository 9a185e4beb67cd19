#include "relay/listener.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <systemd/sd-daemon.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <numeric>
#include <string>
#include <system_error>
#include <utility>

#include "base/exception.h"

namespace vela::relay {
namespace {

// A burst of clients must wait in the queue rather than be refused; the
// kernel caps this at net.core.somaxconn.
constexpr int kListenBacklog = SOMAXCONN;
// How long the listener rests when the system is out of descriptors or memory.
constexpr int kAcceptRetryDelayMs = 100;
// An ephemeral IPv4 port can be in use on IPv6; that many ports are tried.
constexpr int kEphemeralPortAttempts = 16;
// The longest poll time-out that fits an int of milliseconds.
constexpr std::chrono::milliseconds::rep kMaxWakeMs = 1 << 30;

[[noreturn]] void ThrowSystemError(const char* what, int error) {
  throw Exception(std::string(what) + ": " +
                  std::system_category().message(error));
}

struct AnyAddress {
  sockaddr_storage address{};
  socklen_t length = 0;
};

AnyAddress AnyAddressOf(int family, uint16_t port) {
  AnyAddress any;
  if (family == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(any.address);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_ANY);
    v4.sin_port = htons(port);
    any.length = sizeof v4;
  } else {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(any.address);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_any;
    v6.sin6_port = htons(port);
    any.length = sizeof v6;
  }
  return any;
}

struct ListeningSocket {
  UniqueFd fd;  // not valid when the system has no IPv6 transport
  bool bind_failed = false;
};

ListeningSocket Listen(int family, uint16_t port) {
  ListeningSocket result;
  result.fd.Reset(
      ::socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
  if (!result.fd.Valid()) {
    if (family == AF_INET6 && errno == EAFNOSUPPORT) return result;
    ThrowSystemError("Could not create socket", errno);
  }
  const int fd = result.fd.Get();
  // Lets a restart bind while old connections sit in TIME_WAIT; Linux still
  // refuses a second listener on the port.
  const int on = 1;
  if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0 ||
      (family == AF_INET6 &&
       ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on) != 0)) {
    ThrowSystemError("Could not set socket option", errno);
  }
  const AnyAddress any = AnyAddressOf(family, port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&any.address), any.length) !=
      0) {
    result.bind_failed = true;
  } else if (::listen(fd, kListenBacklog) != 0) {
    // Another socket that reuses the address may have listened first.
    if (errno != EADDRINUSE) ThrowSystemError("Could not listen", errno);
    result.bind_failed = true;
  }
  return result;
}

uint16_t LocalPort(int fd) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ThrowSystemError("Could not read the bound port", errno);
  }
  return ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port);
}

// Waits up to timeout_ms for the stop event; true when it came.
bool WaitForStop(int stop_fd, int timeout_ms) {
  pollfd stop{stop_fd, POLLIN, 0};
  return ::poll(&stop, 1, timeout_ms) > 0;
}

// Descriptors go to the lowest free number, so every number below the one
// that the next accept would get is in use: once that number reaches the
// reserve at the top of the table, fewer than the reserve would be left.
// (Counting them exactly means listing /proc/self/fd: 25 ms at 20,000.)
bool HasDescriptorRoom(int any_fd) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
      limit.rlim_cur == RLIM_INFINITY) {
    return true;
  }
  const int lowest_free = ::fcntl(any_fd, F_DUPFD_CLOEXEC, 0);
  if (lowest_free < 0) return false;
  ::close(lowest_free);
  return static_cast<rlim_t>(lowest_free) + kDescriptorReserve < limit.rlim_cur;
}

// The listening sockets the service manager passed in (LISTEN_FDS for this
// process), asked once: they stay open for the whole process, so that a stop
// closes only our copies and the manager's keep queueing new connections for
// the next instance. Empty when none were passed.
const std::vector<int>& PassedSockets() {
  static const std::vector<int> kPassed = [] {
    // Keeps the variables, so a later activation finds the same sockets.
    const int count = std::max(::sd_listen_fds(0), 0);
    std::vector<int> fds(static_cast<size_t>(count));
    std::iota(fds.begin(), fds.end(), SD_LISTEN_FDS_START);
    return fds;
  }();
  return kPassed;
}

// Copies of the passed sockets for one activation. Non-blocking like our own
// (the flag is shared with the manager's descriptor, which never accepts):
// another instance may take a connection between poll and accept.
std::vector<UniqueFd> TakePassedSockets(const std::vector<int>& passed) {
  std::vector<UniqueFd> sockets;
  for (const int fd : passed) {
    if (::sd_is_socket(fd, AF_UNSPEC, SOCK_STREAM, 1) <= 0) {
      throw Exception("Could not use the passed socket " + std::to_string(fd) +
                      ": it is no listening stream socket");
    }
    UniqueFd copy(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
    if (!copy.Valid())
      ThrowSystemError("Could not take the passed socket", errno);
    const int flags = ::fcntl(copy.Get(), F_GETFL);
    if (flags < 0 || ::fcntl(copy.Get(), F_SETFL, flags | O_NONBLOCK) != 0) {
      ThrowSystemError("Could not take the passed socket", errno);
    }
    sockets.push_back(std::move(copy));
  }
  return sockets;
}

UniqueFd OpenSpare() {
  return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

bool IsTransientAcceptError(int error) {
  switch (error) {
    case EAGAIN:
    case EINTR:
    case ECONNABORTED:
    case EPROTO:
    case EPERM:
      return true;
    default:
      return false;
  }
}

}  // namespace

Listener::Listener(AcceptedHandler on_accepted)
    : on_accepted_(std::move(on_accepted)), spare_(OpenSpare()) {}

Listener::~Listener() {
  if (stop_fd_.Valid()) Stop();
}

void Listener::SetDefaultPort(uint16_t port) { default_port_ = port; }

void Listener::SetHeartbeat(std::chrono::milliseconds period,
                            std::function<void()> beat) {
  heartbeat_ = std::make_unique<ListenerHeartbeat>(period, std::move(beat));
}

uint16_t Listener::BoundPort() const { return bound_port_; }

void Listener::WithSpareDescriptor(const std::function<void()>& write_entry) {
  // The lowest number is handed out next, so the entry's file most likely
  // gets this one, unless a connection thread opens something first.
  spare_.Reset();
  struct Retake {
    UniqueFd& spare;
    ~Retake() {
      if (!spare.Valid()) spare = OpenSpare();
    }
  } retake{spare_};
  write_entry();
}

void Listener::Start() {
  std::vector<UniqueFd> sockets = OpenListeningSockets();
  UniqueFd stop(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!stop.Valid()) ThrowSystemError("Could not create the stop event", errno);
  listen_fds_ = std::move(sockets);
  stop_fd_ = std::move(stop);
  if (heartbeat_) heartbeat_->Watch(listen_fds_.size());
  try {
    for (size_t i = 0; i < listen_fds_.size(); ++i) {
      listeners_.emplace_back([this, listen_fd = listen_fds_[i].Get(), i] {
        ListenLoop(listen_fd, i);
      });
    }
  } catch (const std::system_error& e) {
    Stop();
    throw Exception(std::string("Could not start the listener: ") + e.what());
  }
}

std::vector<UniqueFd> Listener::OpenListeningSockets() {
  if (const std::vector<int>& passed = PassedSockets(); !passed.empty()) {
    std::vector<UniqueFd> sockets = TakePassedSockets(passed);
    bound_port_ = LocalPort(sockets.front().Get());
    return sockets;
  }
  for (int attempt = 1;; ++attempt) {
    std::vector<UniqueFd> sockets;
    ListeningSocket v4 = Listen(AF_INET, default_port_);
    if (v4.bind_failed) throw Exception(kBindFailureMessage);
    const uint16_t port = LocalPort(v4.fd.Get());
    sockets.push_back(std::move(v4.fd));
    ListeningSocket v6 = Listen(AF_INET6, port);
    if (!v6.bind_failed) {
      if (v6.fd.Valid()) sockets.push_back(std::move(v6.fd));
      bound_port_ = port;
      return sockets;
    }
    if (default_port_ != 0 || attempt == kEphemeralPortAttempts) {
      throw Exception(kBindFailureMessage);
    }
  }
}

void Listener::Stop() {
  const uint64_t one = 1;
  // An eventfd write of 1 cannot fail here: the counter never gets near full.
  [[maybe_unused]] const ssize_t written =
      ::write(stop_fd_.Get(), &one, sizeof one);
  for (std::thread& listener : listeners_) listener.join();
  listeners_.clear();
  listen_fds_.clear();
  stop_fd_.Reset();
}

void Listener::ListenLoop(int listen_fd, size_t index) {
  pollfd fds[2] = {{listen_fd, POLLIN, 0}, {stop_fd_.Get(), POLLIN, 0}};
  // With a heartbeat, an idle listener wakes once per period to check in.
  const int wake_ms =
      heartbeat_ ? static_cast<int>(std::clamp<std::chrono::milliseconds::rep>(
                       heartbeat_->Period().count(), 1, kMaxWakeMs))
                 : -1;
  for (;;) {
    // Each round checks in, whatever woke it; only a loop that never comes
    // round (stuck in accept, say) stops the beats.
    if (heartbeat_) heartbeat_->Alive(index);
    if (::poll(fds, 2, wake_ms) < 0) {
      if (errno != EINTR && WaitForStop(fds[1].fd, kAcceptRetryDelayMs)) return;
      continue;
    }
    if (fds[1].revents != 0) return;
    if (fds[0].revents == 0) continue;  // a wake to check in
    if (!HasDescriptorRoom(listen_fd)) {
      // The connection waits in the queue; those open are served on, and
      // their ends make room.
      if (WaitForStop(fds[1].fd, kAcceptRetryDelayMs)) return;
      continue;
    }
    if (!AcceptOne(listen_fd)) return;
  }
}

// Returns false when the listener must stop.
bool Listener::AcceptOne(int listen_fd) {
  UniqueFd fd(::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC));
  if (fd.Valid()) {
    on_accepted_(std::move(fd));
    return true;
  }
  if (IsTransientAcceptError(errno)) return true;
  // Out of descriptors or memory (EMFILE, ENFILE, ENOBUFS, ENOMEM): the
  // connection stays queued, and accepting again at once would only spin.
  return !WaitForStop(stop_fd_.Get(), kAcceptRetryDelayMs);
}

void RaiseOpenFileLimit() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
      limit.rlim_cur >= limit.rlim_max) {
    return;
  }
  limit.rlim_cur = limit.rlim_max;
  // On failure the old limit stands; fewer connections fit, nothing breaks.
  ::setrlimit(RLIMIT_NOFILE, &limit);
}

}  // namespace vela::relay
