#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "relay/connection.h"
#include "relay/request_handler.h"

namespace vela::relay {

inline constexpr uint8_t kCmdSendSMS = 1;
inline constexpr uint8_t kCmdDeliverState = 2;
// The reply to a request whose handler failed (bytes FF FF FF 9C).
inline constexpr int32_t kFailedReply = -100;

// Serves one request cycle: reads the command byte and the request's fields,
// calls the handler and writes its reply. Any other command byte is consumed
// without a reply. A handler failure is passed to log_failure as
// "<message> <help context>" and answered kFailedReply; whatever log_failure
// throws leaves the cycle unanswered and should end the connection.
// Returns false when the connection must close after this cycle (a negative
// note_length, whose following bytes have no usable meaning).
// Throws ConnectionClosed when a read or the reply write fails.
bool ServeRequestCycle(
    Connection& connection, RequestHandler& handler,
    const std::function<void(std::string_view)>& log_failure);

}  // namespace vela::relay
