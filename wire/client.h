#pragma once

// A small blocking client of the relay service, for programs that send text
// messages through it:
//
//   vela::wire::RelayClient relay("sms-relay.example");
//   int32_t reply = relay.Send(vela::wire::SendSmsRequest{
//       "user", "password", "3000123", "09120000000", u"Hello"});
//
// One connection, one request at a time, replies as the service gives them
// (kFailedReply: the service failed; its log says why).

#include <chrono>
#include <cstdint>
#include <string>

#include "wire/wire.h"

namespace vela::wire {

inline constexpr uint16_t kRelayPort = 818;
// A time-out of zero: every wait lasts until the connection ends.
inline constexpr std::chrono::milliseconds kNoTimeout{0};

// The service could not be reached: the host name does not resolve, no
// connection could be made (refused, or not made within the time-out), or a
// request could not be sent on a new connection. Nothing of the request
// reached the service.
class ConnectError : public Exception {
 public:
  using Exception::Exception;
};

// The connection ended after the request was sent and before its reply
// arrived, or the reply did not come within the time-out. The service may
// have passed the request to the panel: only a delivery query can tell.
class NoReplyError : public Exception {
 public:
  using Exception::Exception;
};

// Not safe for concurrent use: use one client per thread, or lock around it.
class RelayClient {
 public:
  // Connects at the first request, not here. TIMEOUT bounds each request as
  // a whole: connecting, sending and waiting for the reply (kNoTimeout: no
  // bound).
  explicit RelayClient(std::string host, uint16_t port = kRelayPort,
                       std::chrono::milliseconds timeout = kNoTimeout);
  ~RelayClient();
  RelayClient(RelayClient&& other) noexcept;
  RelayClient& operator=(RelayClient&& other) noexcept;
  RelayClient(const RelayClient&) = delete;
  RelayClient& operator=(const RelayClient&) = delete;

  // Sends the request and waits for its reply, within the time-out. Throws
  // WireError, before anything is sent, when the request cannot be encoded;
  // ConnectError; NoReplyError. When the connection turns out closed before the
  // request was sent (the service, or a load balancer in front of it, closed an
  // idle connection), it connects once more and sends the request there.
  int32_t Send(const SendSmsRequest& request);
  int32_t Send(const DeliverStateRequest& request);

  // Ends the connection; the next request opens a new one.
  void Close() noexcept;

 private:
  using Deadline = std::chrono::steady_clock::time_point;

  int32_t Exchange(const std::string& bytes, Deadline deadline);
  void Connect(Deadline deadline);
  bool SendAll(const std::string& bytes, Deadline deadline) const;
  int32_t ReadReply(Deadline deadline) const;
  // Milliseconds left until DEADLINE for poll(): -1 without a time-out.
  int PollTimeout(Deadline deadline) const;

  std::string host_;
  uint16_t port_;
  std::chrono::milliseconds timeout_;
  int fd_ = -1;
};

}  // namespace vela::wire
