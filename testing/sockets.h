#pragma once

// Client-side socket helpers for tests that talk to a server on loopback.
// Every wait ends at a deadline, so a server that misbehaves fails the test
// instead of hanging it. Safe from any thread.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "testing/eventually.h"

namespace vela::testing {

// Connects `socket` (an AF_INET or AF_INET6 stream socket) to the loopback
// address of its family on `port`. False, with errno set, when that fails.
bool ConnectToLoopback(const UniqueFd& socket, uint16_t port);
// A new stream socket of `family` connected to loopback on `port`; not
// Valid() when either step fails (errno set).
UniqueFd ConnectToLoopback(int family, uint16_t port);

// Sends all of `bytes`, never raising SIGPIPE. False when a send fails.
bool SendAll(int fd, std::string_view bytes);
// Up to `count` bytes: fewer when the connection ends first or at the
// deadline.
std::string ReadUpTo(int fd, size_t count,
                     std::chrono::milliseconds deadline = kDeadline);
// Everything up to the end of the connection (or its reset). A test failure
// when the deadline passes first.
std::string ReadToEnd(int fd, std::chrono::milliseconds deadline = kDeadline);
// Whether the peer ends the connection (or resets it) before the deadline
// and before it sends anything.
bool WaitForPeerClose(int fd, std::chrono::milliseconds deadline = kDeadline);

// Sends one relay request on a connected socket and reads its reply; nullopt
// when the send fails, or the connection ends or the deadline passes before
// the four reply bytes.
std::optional<int32_t> ExchangeRequest(int fd, std::string_view request);

// A listener on 127.0.0.1 that never accepts, with its queue kept full: a
// new connection to Port() is never completed (the system drops its
// handshake), as when a firewall swallows the packets.
class UnansweredPort {
 public:
  UnansweredPort();
  uint16_t Port() const { return port_; }

 private:
  UniqueFd listener_;
  std::vector<UniqueFd> queued_;
  uint16_t port_ = 0;
};

}  // namespace vela::testing
