#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/exception.h"

namespace vela::relay {

// The connection cannot carry on: the peer closed it, a read or write failed,
// or a line broke the length limit. Nothing is answered after it.
class ConnectionClosed : public Exception {
 public:
  using Exception::Exception;
};

// Most bytes a line may have before its line feed (a dropped CR included).
inline constexpr size_t kMaxLineLength = 16384;

// One accepted stream socket with its input buffer. Reads consume buffered
// bytes first and block without time-out for more; there is no write
// buffering. Used by the connection's own thread only. Does not own the fd.
class Connection {
 public:
  explicit Connection(int fd);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Each read throws ConnectionClosed when the peer closes before the value
  // is complete, or when the socket fails.
  uint8_t ReadByte();
  // The bytes up to the next LF, without the LF and without one CR right
  // before it. Bytes 0x00..0x7F stay themselves, 0x80..0xFF become U+FFFD;
  // the result is UTF-8. Throws ConnectionClosed, too, when more than
  // kMaxLineLength bytes precede the LF.
  std::string ReadLine();
  // Big-endian (network byte order) integers.
  int16_t ReadI16();
  uint16_t ReadU16();
  int32_t ReadI32();
  // Exactly `count` raw bytes.
  std::string ReadBytes(size_t count);

  // Sends the value big-endian in one 4-byte send. Throws ConnectionClosed
  // when the send fails (never raises SIGPIPE).
  void WriteI32(int32_t value);

 private:
  size_t Buffered() const { return end_ - begin_; }
  // Makes at least `count` (at most 4) bytes buffered.
  void Require(size_t count);
  // Receives once into the free space, making room first.
  void Fill();
  // Compacts the buffer, or grows it when it is full of one unfinished line.
  void MakeRoom();
  uint32_t TakeBigEndian(size_t width);

  int fd_;
  // Bytes [begin_, end_) are received and not yet consumed. The buffer is
  // small and grows only while one line needs it.
  std::vector<uint8_t> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
};

}  // namespace vela::relay
