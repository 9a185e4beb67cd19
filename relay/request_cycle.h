#pragma once

#include <functional>
#include <string_view>

#include "relay/connection.h"
#include "relay/request_handler.h"

namespace vela::relay {

// Serves one request cycle: reads the command byte and the request's fields,
// calls the handler and writes its reply. Any other command byte is consumed
// without a reply. A handler failure is passed to log_failure as
// "<message> <help context>" and answered wire::kFailedReply; whatever
// log_failure throws leaves the cycle unanswered and should end the connection.
// Returns false when the connection must close after this cycle (a negative
// note_length, whose following bytes have no usable meaning).
// Throws ConnectionClosed when a read or the reply write fails.
bool ServeRequestCycle(
    Connection& connection, RequestHandler& handler,
    const std::function<void(std::string_view)>& log_failure);

}  // namespace vela::relay
