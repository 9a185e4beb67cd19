#pragma once

#include <exception>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "base/exception.h"
#include "relay/connection.h"
#include "relay/request_handler.h"

namespace vela::relay {

// A failed handler call, as the guard hands it to the log. The views live
// for the call that takes them.
struct RequestFailure {
  std::string_view message;  // the failure's message text
  // The parts of MESSAGE that quote the SMS panel (Exception::PanelSpans).
  std::span<const TextSpan> panel_spans;
  int help_context = 0;
  // The request's password when the failed request was a send; the log must
  // not show it.
  std::optional<std::string_view> send_password;
  // The failure itself, for telling failures apart by their type.
  std::exception_ptr error;
};

using LogFailure = std::function<void(const RequestFailure&)>;

// Serves one request cycle: reads the command byte and the request's fields,
// calls the handler with the connection's handler context (made at the first
// call) and writes its reply, then calls the context's ReplyWritten. Any
// other command byte is consumed without a reply. A handler failure is passed
// to log_failure (a failure other than vela::Exception with help context 0,
// and one that is no std::exception as "Unknown exception") and answered
// wire::kFailedReply; whatever log_failure throws leaves the cycle unanswered
// and should end the connection. Returns false when the connection must close
// after this cycle (a negative note_length, whose following bytes have no
// usable meaning, or a stop of the listener that began during the handler
// call).
// Throws ConnectionClosed when a read or the reply write fails, or, without
// calling the handler, when the connection may no longer call it.
bool ServeRequestCycle(Connection& connection, RequestHandler& handler,
                       const LogFailure& log_failure);

}  // namespace vela::relay
