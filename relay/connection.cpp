#include "relay/connection.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cassert>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <vector>

namespace vela::relay {
namespace {

using wire::kMaxLineLength;

// Enough for a typical request; a long line grows the buffer to kMaxBufferSize.
constexpr size_t kInitialBufferSize = 1024;
// A full line of kMaxLineLength bytes plus its line feed.
constexpr size_t kMaxBufferSize = kMaxLineLength + 1;
// Raw bytes are gathered in pieces of this size as they arrive.
constexpr size_t kReadPieceSize = 4096;

[[noreturn]] void ThrowSocketError(const char* what, int error) {
  throw ConnectionClosed(std::string(what) + ": " +
                         std::system_category().message(error));
}

// One blocking receive of at least one byte into [data, data + size).
size_t ReceiveSome(int fd, uint8_t* data, size_t size) {
  for (;;) {
    const ssize_t received = ::recv(fd, data, size, 0);
    if (received > 0) return static_cast<size_t>(received);
    if (received == 0) throw ConnectionClosed("Connection closed by the peer");
    if (errno != EINTR) ThrowSocketError("Socket read failed", errno);
  }
}

[[noreturn]] void ThrowLineTooLong() {
  throw ConnectionClosed("Line longer than " + std::to_string(kMaxLineLength) +
                         " bytes");
}

}  // namespace

Connection::Connection(int fd, HandlerGate* gate)
    : fd_(fd), gate_(gate), buffer_(kInitialBufferSize) {}

uint8_t Connection::ReadByte() {
  if (Buffered() == 0) Fill();
  return buffer_[begin_++];
}

std::string Connection::ReadLine() {
  size_t scanned = 0;
  size_t length = 0;
  for (;;) {
    const uint8_t* start = buffer_.data() + begin_;
    const void* lf = std::memchr(start + scanned, '\n', Buffered() - scanned);
    if (lf != nullptr) {
      length = static_cast<const uint8_t*>(lf) - start;
      break;
    }
    scanned = Buffered();
    if (scanned > kMaxLineLength) ThrowLineTooLong();
    Fill();
  }
  if (length > kMaxLineLength) ThrowLineTooLong();
  const auto* start = reinterpret_cast<const char*>(buffer_.data() + begin_);
  std::string line(start, length);
  begin_ += length + 1;
  return line;
}

std::string Connection::ReadBytes(size_t count) {
  // The count is only the peer's claim: memory is taken for what has
  // arrived, a piece at a time, so a peer that stops after the count or in
  // the middle costs little more than what it sent. The bytes come through
  // the input buffer, which therefore never widens for a long note.
  std::vector<std::string> pieces;
  size_t have = 0;
  while (have < count) {
    if (Buffered() == 0) Fill();
    const size_t take = std::min(count - have, Buffered());
    for (size_t taken = 0; taken < take;) {
      if (pieces.empty() || pieces.back().size() == kReadPieceSize) {
        pieces.emplace_back().reserve(
            std::min(kReadPieceSize, count - have - taken));
      }
      std::string& piece = pieces.back();
      const size_t n = std::min(take - taken, kReadPieceSize - piece.size());
      piece.append(reinterpret_cast<const char*>(buffer_.data() + begin_), n);
      begin_ += n;
      taken += n;
    }
    have += take;
  }
  if (pieces.size() == 1) return std::move(pieces.front());
  std::string bytes;
  bytes.reserve(count);
  for (const std::string& piece : pieces) bytes += piece;
  return bytes;
}

void Connection::Write(std::span<const uint8_t> bytes) {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n =
        ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n >= 0) {
      sent += static_cast<size_t>(n);
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      // A client that sends and never reads would otherwise hold this
      // thread, and a stop, for ever.
      throw ConnectionClosed("The client did not take its reply in time");
    } else if (errno != EINTR) {
      ThrowSocketError("Socket write failed", errno);
    }
  }
}

ConnectionContext& Connection::HandlerContext(RequestHandler& handler) {
  if (!handler_context_) handler_context_ = handler.NewConnectionContext();
  return *handler_context_;
}

std::string_view Connection::Peer() {
  if (!peer_.empty()) return peer_;
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  char text[INET6_ADDRSTRLEN] = "";
  peer_ = "local";
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    return peer_;
  }
  if (address.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    peer_ = std::string(text) + ":" + std::to_string(ntohs(v4.sin_port));
  } else if (address.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(address);
    if (IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) {
      // An IPv4 client of a dual-stack socket (the socket unit's): shown as
      // it connected, not as ::ffff:a.b.c.d.
      ::inet_ntop(AF_INET, &v6.sin6_addr.s6_addr[12], text, sizeof text);
      peer_ = std::string(text) + ":" + std::to_string(ntohs(v6.sin6_port));
      return peer_;
    }
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    peer_ =
        "[" + std::string(text) + "]:" + std::to_string(ntohs(v6.sin6_port));
  }
  return peer_;
}

void Connection::Fill() {
  MakeRoom();
  end_ += ReceiveSome(fd_, buffer_.data() + end_, buffer_.size() - end_);
}

void Connection::MakeRoom() {
  if (begin_ == end_) {
    begin_ = end_ = 0;
    // Give back what a long line took once it is consumed.
    if (buffer_.size() > kInitialBufferSize) {
      buffer_ = std::vector<uint8_t>(kInitialBufferSize);
    }
  }
  if (end_ < buffer_.size()) return;
  if (begin_ > 0) {
    std::memmove(buffer_.data(), buffer_.data() + begin_, Buffered());
    end_ -= begin_;
    begin_ = 0;
    return;
  }
  assert(buffer_.size() < kMaxBufferSize);
  buffer_.resize(std::min(buffer_.size() * 2, kMaxBufferSize));
}

}  // namespace vela::relay
