#pragma once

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
  std::string_view operation;  // "SendSMS" or "GetDeliverState"
  std::string_view message;    // the failure's message text
  // The parts of MESSAGE that quote the SMS panel (Exception::PanelSpans).
  std::span<const TextSpan> panel_spans;
  int help_context = 0;
  // The request's password when the failed request was a send; the log must
  // not show it.
  std::optional<std::string_view> send_password;
  // The client, "<address>:<port>" ("[<address>]:<port>" for IPv6).
  std::string_view peer;
  // The request's account name and, for a send, its receiver (else empty),
  // as the client sent them.
  std::string_view username;
  std::string_view receiver_number;
};

// Should not throw: whatever it throws is dropped, and the request is still
// answered -100, so a log that cannot be written costs no client its reply.
// The caller reports its own failures.
using LogFailure = std::function<void(const RequestFailure&)>;

// Told once per request read in full: the reply written, or nullopt when the
// request got none (the reply could not be written or was not taken in
// time, or the listener stopped before the handler call). Must not throw.
using ReplyOutcome = std::function<void(std::optional<int32_t> reply)>;

// Serves one request cycle: reads the command byte and the request's fields,
// calls the handler with the connection's handler context (made at the first
// call, inside the guard) and writes its reply, then calls the context's
// ReplyWritten. Any other command byte is consumed without a reply. A
// failure of the handler or of making the context is passed to log_failure
// (a failure other than vela::Exception with help context 0, and one that
// is no std::exception as "Unknown exception") and answered
// wire::kFailedReply. Returns false when the connection must close
// after this cycle (a negative note_length, whose following bytes have no
// usable meaning, or a stop of the listener that began during the handler
// call).
// Throws ConnectionClosed when a read or the reply write fails, or, without
// calling the handler, when the connection may no longer call it.
bool ServeRequestCycle(Connection& connection, RequestHandler& handler,
                       const LogFailure& log_failure);
// The same, telling REPLIED how each request read in full was answered.
bool ServeRequestCycle(Connection& connection, RequestHandler& handler,
                       const LogFailure& log_failure,
                       const ReplyOutcome& replied);

}  // namespace vela::relay
