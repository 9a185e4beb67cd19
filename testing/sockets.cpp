/*
 * Drives blocking sockets on loopback for tests: connecting, sending whole buffers and reading
 * until a count, an end or a deadline. Each read waits in WaitReadable first, against an end time
 * fixed when the call starts, so a peer that trickles bytes cannot stretch the wait.
 * ExchangeRequest joins the send and read helpers, and UnansweredPort uses the connect helper to
 * fill its own queue.
 */
#include "testing/sockets.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "wire/wire.h"

namespace vela::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Waits until `fd` is readable (or has ended) or `end` has passed.
bool WaitReadable(int fd, Clock::time_point end) {
  for (;;) {
    // The cast drops the fraction, and the 1 added below makes up for it: with 2.7 ms left the
    // count is 2 and poll waits 3 ms. The timeout is thus at least 1 ms, so the last fraction is
    // not spent spinning.
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        end - Clock::now());
    if (left.count() < 0) return false;
    pollfd readable{fd, POLLIN, 0};
    const int ready = ::poll(&readable, 1, static_cast<int>(left.count()) + 1);
    // A hang-up or socket error also counts as ready; the recv that follows tells them apart.
    if (ready > 0) return true;
    if (ready < 0 && errno != EINTR) return false;
  }
}

}  // namespace

bool ConnectToLoopback(const UniqueFd& socket, uint16_t port) {
  int family = AF_UNSPEC;
  socklen_t size = sizeof family;
  // The socket itself tells its family, so the address below matches it.
  if (::getsockopt(socket.Get(), SOL_SOCKET, SO_DOMAIN, &family, &size) != 0) {
    return false;
  }
  sockaddr_storage address{};
  socklen_t length = 0;
  if (family == AF_INET6) {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    v6.sin6_port = htons(port);
    length = sizeof v6;
  } else {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    v4.sin_port = htons(port);
    length = sizeof v4;
  }
  for (;;) {
    if (::connect(socket.Get(), reinterpret_cast<sockaddr*>(&address),
                  length) == 0) {
      return true;
    }
    if (errno != EINTR) return false;
  }
}

UniqueFd ConnectToLoopback(int family, uint16_t port) {
  UniqueFd socket(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket.Valid() || !ConnectToLoopback(socket, port)) return UniqueFd();
  return socket;
}

bool SendAll(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (sent < 0 && errno == EINTR) continue;
    if (sent <= 0) return false;
    // A send may take only a part: if 4 of 10 bytes went out, the next round offers the other 6.
    bytes.remove_prefix(static_cast<size_t>(sent));
  }
  return true;
}

std::string ReadUpTo(int fd, size_t count, std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  std::string bytes;
  char chunk[4096];
  while (bytes.size() < count && WaitReadable(fd, end)) {
    // Never asks for more than is still missing, so later bytes stay in the socket for the next
    // read. For a count of 5000, a full first chunk of 4096 leaves 904 to ask for.
    const ssize_t n =
        ::recv(fd, chunk, std::min(sizeof chunk, count - bytes.size()), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  return bytes;
}

std::string ReadToEnd(int fd, std::chrono::milliseconds deadline) {
  const auto end = Clock::now() + deadline;
  std::string bytes;
  char chunk[4096];
  for (;;) {
    if (!WaitReadable(fd, end)) {
      ADD_FAILURE() << "no end of the connection within " << deadline.count()
                    << " ms";
      return bytes;
    }
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return bytes;  // end, or reset after unread input
    bytes.append(chunk, static_cast<size_t>(n));
  }
}

bool WaitForPeerClose(int fd, std::chrono::milliseconds deadline) {
  if (!WaitReadable(fd, Clock::now() + deadline)) return false;
  char byte;
  // Zero is an orderly end and a negative result a reset; a byte received means the peer sent
  // something, and that byte is consumed.
  return ::recv(fd, &byte, 1, 0) <= 0;
}

std::optional<int32_t> ExchangeRequest(int fd, std::string_view request) {
  if (!SendAll(fd, request)) return std::nullopt;
  const std::string reply = ReadUpTo(fd, wire::kReplySize);
  // A short reply covers both the deadline and an early end, and is never decoded.
  if (reply.size() < wire::kReplySize) return std::nullopt;
  std::array<uint8_t, wire::kReplySize> bytes;
  std::memcpy(bytes.data(), reply.data(), bytes.size());
  return wire::DecodeReply(bytes);
}

UnansweredPort::UnansweredPort()
    : listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  auto* any = reinterpret_cast<sockaddr*>(&address);
  // A backlog of 0 holds one connection; the queue is full once it is in.
  if (::bind(listener_.Get(), any, size) != 0 ||
      ::listen(listener_.Get(), 0) != 0 ||
      ::getsockname(listener_.Get(), any, &size) != 0) {
    ADD_FAILURE() << "listener: " << std::strerror(errno);
    return;
  }
  // The bind left the port at zero, so the system chose one, and getsockname wrote it into the
  // address.
  port_ = ntohs(address.sin_port);
  // The system completes this handshake without an accept, so the connection takes the only place
  // in the queue.
  UniqueFd queued = ConnectToLoopback(AF_INET, port_);
  if (!queued.Valid()) ADD_FAILURE() << "queue: " << std::strerror(errno);
  queued_.push_back(std::move(queued));
}

}  // namespace vela::testing
