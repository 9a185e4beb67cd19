#pragma once

#include <cstdint>
#include <memory>
#include <string_view>

namespace vela::relay {

// What a handler keeps for one connection between its requests (for the
// panel client: its HTTP handles). Made by the handler, held by the relay
// for the connection's life and used only on the connection's thread.
class ConnectionContext {
 public:
  virtual ~ConnectionContext() = default;
  // Called once the reply of a handler call is on the wire: what the call
  // left to be released goes now, where the client no longer waits for it.
  virtual void ReplyWritten() noexcept {}
};

// What a decoded relay request is handed to. Called on the connection's
// thread; calls for different connections run at the same time. Strings are
// UTF-8.
class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  // The context of one new connection, made before its first handler call.
  // Never null. May throw anything: the request is then answered -100 and
  // its failure logged as a handler's is, and the next request tries again.
  virtual std::unique_ptr<ConnectionContext> NewConnectionContext() {
    return std::make_unique<ConnectionContext>();
  }
  // cmdSendSMS. Its result is answered zero-extended. May throw anything.
  virtual uint16_t SendSMS(ConnectionContext& context,
                           std::string_view sender_number,
                           std::string_view username, std::string_view password,
                           std::string_view receiver_number,
                           std::string_view note) = 0;
  // cmdDeliverState. Its result is answered unchanged. May throw anything.
  virtual int32_t GetDeliverState(ConnectionContext& context, uint16_t smsid,
                                  int32_t dargah) = 0;
};

}  // namespace vela::relay
