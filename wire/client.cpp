/*
 * Carries a relay request over TCP and brings back the number the service answers, keeping the
 * connection open for the next request. Both Send overloads encode their request and fix one
 * deadline, then Exchange reuses or opens the socket, writes the bytes and reads a reply of fixed
 * size. The steps share fd_, where -1 means no connection. The socket calls do not block; waiting
 * happens in poll, with the time left until the deadline. ConnectError means the request did not
 * go out whole, while NoReplyError leaves its fate open.
 */
#include "wire/client.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <system_error>
#include <utility>

namespace vela::wire {
namespace {

using Clock = std::chrono::steady_clock;

std::string ErrnoText(int error) {
  return std::system_category().message(error);
}

// Whether the peer has already closed FD (or it failed): a request sent
// there now would be lost without a word.
bool PeerClosed(int fd) {
  // The zero time-out makes this a glance, not a wait. An idle open connection has no events and
  // returns false here.
  pollfd state{fd, POLLIN | POLLRDHUP, 0};
  if (::poll(&state, 1, 0) <= 0) return false;
  if (state.revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL)) return true;
  char byte;
  // Peeking leaves any byte in the queue. A result of 0 is the end of the stream, while unread
  // data counts as still open.
  return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

// Waits up to TIMEOUT_MS (-1: without limit) for EVENTS on FD. Returns
// whether they came; false with errno ETIMEDOUT when the time ran out.
bool WaitFor(int fd, short events, int timeout_ms) {
  pollfd state{fd, events, 0};
  for (;;) {
    const int ready = ::poll(&state, 1, timeout_ms);
    // An error or hang-up on the socket also ends the wait with true; the caller's next socket
    // call then finds out which it was.
    if (ready > 0) return true;
    if (ready == 0) {
      errno = ETIMEDOUT;
      return false;
    }
    if (errno != EINTR) return false;
  }
}

std::string Seconds(std::chrono::milliseconds timeout) {
  const auto ms = timeout.count();
  // 2000 ms reads "2 s", but 1500 ms stays "1500 ms", so nothing is rounded away.
  return ms % 1000 == 0 ? std::to_string(ms / 1000) + " s"
                        : std::to_string(ms) + " ms";
}

}  // namespace

RelayClient::RelayClient(std::string host, uint16_t port,
                         std::chrono::milliseconds timeout)
    : host_(std::move(host)), port_(port), timeout_(timeout) {}

RelayClient::~RelayClient() { Close(); }

// The source is left with -1, so that its destructor does not close the descriptor that now
// belongs here.
RelayClient::RelayClient(RelayClient&& other) noexcept
    : host_(std::move(other.host_)),
      port_(other.port_),
      timeout_(other.timeout_),
      fd_(std::exchange(other.fd_, -1)) {}

RelayClient& RelayClient::operator=(RelayClient&& other) noexcept {
  // Without this test a self-assignment would close the connection it is meant to keep.
  if (this != &other) {
    Close();
    host_ = std::move(other.host_);
    port_ = other.port_;
    timeout_ = other.timeout_;
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

int32_t RelayClient::Send(const SendSmsRequest& request) {
  // The deadline is set once, so connecting, sending, a possible retry and the reply all draw on
  // the same time.
  return Exchange(EncodeRequest(request), Clock::now() + timeout_);
}

int32_t RelayClient::Send(const DeliverStateRequest& request) {
  return Exchange(EncodeRequest(request), Clock::now() + timeout_);
}

void RelayClient::Close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int RelayClient::PollTimeout(Deadline deadline) const {
  if (timeout_ == kNoTimeout) return -1;
  // Rounded up, so that a remainder of 0.4 ms becomes 1 and does not count as expired too early.
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
  // A deadline already past gives 0, which makes poll look once and return. A negative value would
  // make it wait without limit.
  return static_cast<int>(std::clamp<int64_t>(left.count(), 0, INT32_MAX));
}

int32_t RelayClient::Exchange(const std::string& bytes, Deadline deadline) {
  if (fd_ >= 0 && PeerClosed(fd_)) Close();
  bool fresh = false;
  if (fd_ < 0) {
    Connect(deadline);
    fresh = true;
  }
  if (!SendAll(bytes, deadline)) {
    // A send that fails on a connection that served before means the peer
    // had gone; the request never arrived whole, so one retry is safe.
    const int error = errno;
    Close();
    if (fresh || error == ETIMEDOUT) {
      throw ConnectError("Cannot send to " + host_ + ":" +
                         std::to_string(port_) + ": " + ErrnoText(error));
    }
    // fd_ is -1 by now, so the second round connects afresh and cannot come back here: there is at
    // most one retry, under the same deadline.
    return Exchange(bytes, deadline);
  }
  try {
    return ReadReply(deadline);
  } catch (...) {
    // A reply arriving late on this connection would otherwise be read as the answer to the next
    // request.
    Close();
    throw;
  }
}

int32_t RelayClient::ReadReply(Deadline deadline) const {
  std::array<uint8_t, kReplySize> reply;
  size_t have = 0;
  while (have < reply.size()) {
    if (!WaitFor(fd_, POLLIN, PollTimeout(deadline))) {
      if (errno == ETIMEDOUT) {
        throw NoReplyError("No reply from the service within " +
                           Seconds(timeout_));
      }
      throw NoReplyError("The connection failed before the reply: " +
                         ErrnoText(errno));
    }
    const ssize_t got =
        ::recv(fd_, reply.data() + have, reply.size() - have, MSG_DONTWAIT);
    // Data that poll announced may still be gone by the time of the read; that means waiting
    // again, not failure.
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) {
      throw NoReplyError("The service closed the connection without a reply");
    }
    have += static_cast<size_t>(got);
  }
  return DecodeReply(reply);
}

void RelayClient::Connect(Deadline deadline) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(port_);
  const int rc = ::getaddrinfo(host_.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) throw ConnectError(host_ + ": " + ::gai_strerror(rc));
  int error = 0;
  for (addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
    // Non-blocking, so that a connection that a firewall swallows gives up
    // at the deadline instead of after the system's minutes of retries.
    fd_ = ::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0) {
      error = errno;
      continue;
    }
    int result = ::connect(fd_, a->ai_addr, a->ai_addrlen);
    // The attempt goes on in the background. The socket turns writable when it ends, whether well
    // or badly, so SO_ERROR must be read to learn which.
    if (result != 0 && errno == EINPROGRESS) {
      socklen_t size = sizeof result;
      result =
          WaitFor(fd_, POLLOUT, PollTimeout(deadline)) &&
                  ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &result, &size) == 0
              ? result
              : errno;
      // Puts the outcome back into errno, where the common failure path below picks it up.
      if (result != 0) errno = result;
    }
    if (result != 0) {
      error = errno;
      Close();
      // The addresses share one deadline, so after it has passed another attempt would have no
      // time left.
      if (error == ETIMEDOUT) break;
    }
  }
  ::freeaddrinfo(found);
  if (fd_ < 0) {
    throw ConnectError("Cannot connect to " + host_ + ":" + port + ": " +
                       (error == ETIMEDOUT
                            ? "no connection within " + Seconds(timeout_)
                            : ErrnoText(error)));
  }
}

// Returns false with the cause in errno, which Exchange reads before it closes the socket.
bool RelayClient::SendAll(const std::string& bytes, Deadline deadline) const {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent,
                             MSG_NOSIGNAL | MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    // The send buffer is full; wait until the peer has taken some of it, then go on from the first
    // unsent byte.
    if (n < 0 && errno == EAGAIN) {
      if (!WaitFor(fd_, POLLOUT, PollTimeout(deadline))) return false;
      continue;
    }
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace vela::wire
