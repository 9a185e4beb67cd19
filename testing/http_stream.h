#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/unique_fd.h"

// Whole HTTP/1.1 messages over a socket, for tests on both ends of an
// exchange: the loopback server reads requests with it, the client below
// reads responses.
namespace vela::testing {

struct HttpMessage {
  std::string head;  // start line and headers, each with its CR LF
  std::string body;  // Content-Length bytes (none without the header)
};

// Reads messages from a socket it does not own, keeping what arrived past
// the end of one for the next. Blocks without time-out; one thread at a time.
class HttpStream {
 public:
  explicit HttpStream(int fd) : fd_(fd) {}
  // The next message; nullopt when the connection ends before it is whole.
  std::optional<HttpMessage> Read();
  // True when nothing is buffered and the peer has ended the connection;
  // blocks until one or the other is known.
  bool AtEnd();

 private:
  bool Receive();

  int fd_;
  std::string buffer_;
};

// A plain HTTP client on loopback: sends raw bytes, reads whole responses.
// Every wait ends at kDeadline.
class HttpClient {
 public:
  struct Response {
    int status = 0;  // 0 when the connection ended first
    std::string head;
    std::string body;
  };

  // Throws vela::Exception when the connection cannot be made.
  explicit HttpClient(uint16_t port);

  // A test failure when the bytes cannot be sent.
  void Send(std::string_view bytes);
  Response Read();
  bool AtEnd() { return stream_.AtEnd(); }

 private:
  UniqueFd fd_;
  HttpStream stream_;
};

}  // namespace vela::testing
