/*
 * Cuts a socket's byte stream into HTTP messages. Receive appends what arrives to buffer_, and
 * HttpStream::Read takes a message off the front once its head and counted body are complete.
 * HttpClient adds the connection, raw sending and the parsed status.
 */
#include "testing/http_stream.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>

#include "base/ascii.h"
#include "base/exception.h"
#include "testing/eventually.h"
#include "testing/sockets.h"

namespace vela::testing {
namespace {

size_t ContentLength(const std::string& head) {
  const std::string lower = AsciiToLower(head);
  // The leading CR LF ties the match to the start of a header line, so "x-content-length:" does
  // not count. The pattern is 17 characters long, hence the offset below.
  const size_t at = lower.find("\r\ncontent-length:");
  if (at == std::string::npos) return 0;
  return std::stoul(lower.substr(at + 17));
}

}  // namespace

std::optional<HttpMessage> HttpStream::Read() {
  size_t head_end;
  while ((head_end = buffer_.find("\r\n\r\n")) == std::string::npos) {
    if (!Receive()) return std::nullopt;
  }
  HttpMessage message;
  // Adding 2 keeps the last header's CR LF, adding 4 also skips the blank line. With head_end = 40
  // and a body of 5, the head has 42 bytes, the body starts at 44, and 49 bytes are removed; the
  // rest waits for the next Read.
  message.head = buffer_.substr(0, head_end + 2);
  const size_t body_length = ContentLength(message.head);
  while (buffer_.size() < head_end + 4 + body_length) {
    if (!Receive()) return std::nullopt;
  }
  message.body = buffer_.substr(head_end + 4, body_length);
  buffer_.erase(0, head_end + 4 + body_length);
  return message;
}

// Bytes of an unfinished message stay in buffer_ after a failed Read and make this false.
bool HttpStream::AtEnd() { return buffer_.empty() && !Receive(); }

bool HttpStream::Receive() {
  char chunk[65536];
  for (;;) {
    const ssize_t got = recv(fd_, chunk, sizeof(chunk), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    buffer_.append(chunk, static_cast<size_t>(got));
    return true;
  }
}

HttpClient::HttpClient(uint16_t port)
    : fd_(ConnectToLoopback(AF_INET, port)), stream_(fd_.Get()) {
  if (!fd_.Valid()) throw Exception("connect failed");
  // A server that never answers ends the read instead of hanging the test.
  const timeval deadline{.tv_sec = static_cast<time_t>(kDeadline.count()),
                         .tv_usec = 0};
  setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVTIMEO, &deadline, sizeof deadline);
}

void HttpClient::Send(std::string_view bytes) {
  EXPECT_TRUE(SendAll(fd_.Get(), bytes)) << "send failed";
}

HttpClient::Response HttpClient::Read() {
  Response response;
  std::optional<HttpMessage> message = stream_.Read();
  if (!message) return response;
  // The status follows the nine characters of "HTTP/1.1 ".
  response.status = std::stoi(message->head.substr(9, 3));
  response.head = std::move(message->head);
  response.body = std::move(message->body);
  return response;
}

}  // namespace vela::testing
