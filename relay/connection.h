#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "base/exception.h"
#include "relay/handler_gate.h"
#include "relay/request_handler.h"
#include "wire/wire.h"

namespace vela::relay {

// The connection cannot carry on: the peer closed it, a read or write failed,
// or a line broke the length limit. Nothing is answered after it.
class ConnectionClosed : public Exception {
 public:
  using Exception::Exception;
};

// One accepted stream socket with its input buffer and the request handler's
// context. Reads consume buffered bytes first and block without time-out for
// more; there is no write buffering. Used by the connection's own thread
// only. Does not own the fd or the gate.
class Connection final : public wire::ByteReader {
 public:
  explicit Connection(int fd, HandlerGate* gate = nullptr);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Each read throws ConnectionClosed when the peer closes before the value
  // is complete, or when the socket fails.
  uint8_t ReadByte() override;
  // The raw bytes up to the next LF, without the LF. Throws ConnectionClosed,
  // too, when more than wire::kMaxLineLength bytes precede the LF.
  std::string ReadLine() override;
  std::string ReadBytes(size_t count) override;

  // Hands the bytes to the socket in one send (more only when the socket
  // takes part of them). Throws ConnectionClosed when the send fails (never
  // raises SIGPIPE), and when the socket's send time-out (SO_SNDTIMEO, set
  // by the listener) runs out because the client does not read.
  void Write(std::span<const uint8_t> bytes);

  // Before the handler call of the request just read: false once the
  // listener has begun to stop, and the call must not be made.
  bool BeginHandlerCall() { return gate_ == nullptr || gate_->Enter(); }
  // After that call's reply is written: false when the listener began to
  // stop meanwhile, and the connection must end without reading on.
  bool EndHandlerCall() { return gate_ == nullptr || gate_->Leave(); }
  // HANDLER's context for this connection, made by HANDLER at the first
  // call (its failure propagates) and kept until the connection goes. One
  // connection is served by one handler.
  ConnectionContext& HandlerContext(RequestHandler& handler);
  // Tells the handler's context, when one was made, that a reply is out.
  void ReplyWritten() noexcept {
    if (handler_context_) handler_context_->ReplyWritten();
  }
  // The client's address and port as "1.2.3.4:5" or "[::1]:5"; "local" for
  // a socket that has no IP peer. Read once, at the first call.
  std::string_view Peer();

 private:
  size_t Buffered() const { return end_ - begin_; }
  // Receives once into the free space, making room first.
  void Fill();
  // Compacts the buffer, or grows it when it is full of one unfinished line.
  void MakeRoom();

  int fd_;
  HandlerGate* gate_;
  // Bytes [begin_, end_) are received and not yet consumed. The buffer is
  // small and grows only while one line needs it.
  std::vector<uint8_t> buffer_;
  size_t begin_ = 0;
  size_t end_ = 0;
  // Made on demand: a connection that never makes a request costs no more.
  std::unique_ptr<ConnectionContext> handler_context_;
  std::string peer_;
};

}  // namespace vela::relay
