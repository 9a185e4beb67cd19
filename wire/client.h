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

#include <cstdint>
#include <string>

#include "wire/wire.h"

namespace vela::wire {

inline constexpr uint16_t kRelayPort = 818;

// The service could not be reached: the host name does not resolve, no
// connection could be made, or a request could not be sent on a new
// connection.
class ConnectError : public Exception {
 public:
  using Exception::Exception;
};

// The connection ended after the request was sent and before its reply
// arrived.
class NoReplyError : public Exception {
 public:
  using Exception::Exception;
};

// Not safe for concurrent use: use one client per thread, or lock around it.
class RelayClient {
 public:
  // Connects at the first request, not here.
  explicit RelayClient(std::string host, uint16_t port = kRelayPort);
  ~RelayClient();
  RelayClient(RelayClient&& other) noexcept;
  RelayClient& operator=(RelayClient&& other) noexcept;
  RelayClient(const RelayClient&) = delete;
  RelayClient& operator=(const RelayClient&) = delete;

  // Sends the request and waits for its reply, without time-out (the
  // service bounds its own wait for the panel). Throws WireError, before
  // anything is sent, when the request cannot be encoded; ConnectError;
  // NoReplyError. When the connection turns out closed before the request
  // was sent (the service, or a load balancer in front of it, closed an idle
  // connection), it connects once more and sends the request there.
  int32_t Send(const SendSmsRequest& request);
  int32_t Send(const DeliverStateRequest& request);

  // Ends the connection; the next request opens a new one.
  void Close() noexcept;

 private:
  int32_t Exchange(const std::string& bytes);
  void Connect();
  bool SendAll(const std::string& bytes) const;

  std::string host_;
  uint16_t port_;
  int fd_ = -1;
};

}  // namespace vela::wire
