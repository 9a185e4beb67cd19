#include "relay/request_cycle.h"

#include <exception>
#include <string>
#include <variant>

#include "base/exception.h"
#include "base/utf.h"
#include "wire/wire.h"

namespace vela::relay {
namespace {

// What the guard hands the log besides the failure itself.
struct FailureContext {
  std::string_view operation;
  std::optional<std::string_view> send_password;
  std::string_view username;
  std::string_view receiver_number;
};

// Only the handler call (with the making of the connection's context) is
// guarded: failures of the reads before it and of the reply write after it
// end the connection without a log entry. The log is written inside the
// handler, while the failure still lives.
template <typename Call>
int32_t Guarded(const Call& call, Connection& connection,
                const LogFailure& log_failure, const FailureContext& request) {
  const auto log = [&](std::string_view message,
                       std::span<const TextSpan> spans, int help_context) {
    try {
      log_failure({request.operation, message, spans, help_context,
                   request.send_password, connection.Peer(), request.username,
                   request.receiver_number});
    } catch (...) {
      // The log's own failure is its owner's to report; the client still
      // gets its reply.
    }
  };
  try {
    return call();
  } catch (const Exception& e) {
    log(e.what(), e.PanelSpans(), e.HelpContext());
  } catch (const std::exception& e) {
    log(e.what(), {}, 0);
  } catch (...) {
    log("Unknown exception", {}, 0);
  }
  return wire::kFailedReply;
}

// The reply goes out before the context releases what the call left behind
// (for the panel client: its proxy, description and sockets), so that the
// client does not wait for the clean-up.
void Reply(Connection& connection, int32_t reply, const ReplyOutcome& replied) {
  try {
    connection.Write(wire::EncodeReply(reply));
  } catch (...) {
    if (replied) replied(std::nullopt);
    throw;
  }
  if (replied) replied(reply);
  connection.ReplyWritten();
}

// A request read while the listener stops is dropped unanswered, so that
// no SMS goes out whose reply could not reach the client.
void BeginHandlerCall(Connection& connection, const ReplyOutcome& replied) {
  if (!connection.BeginHandlerCall()) {
    if (replied) replied(std::nullopt);
    throw ConnectionClosed("The listener is stopping");
  }
}

// Visits a decoded request: calls its handler and writes the reply. False
// when the listener began to stop during the call.
struct Dispatch {
  Connection& connection;
  RequestHandler& handler;
  const LogFailure& log_failure;
  const ReplyOutcome& replied;

  bool operator()(const wire::SendSmsRequest& r) const {
    // The handler takes UTF-8; the wire's note is UTF-16, passed unvalidated.
    const std::string note = Utf16ToUtf8(r.note);
    BeginHandlerCall(connection, replied);
    const int32_t reply = Guarded(
        [&]() -> int32_t {
          return handler.SendSMS(connection.HandlerContext(handler),
                                 r.sender_number, r.username, r.password,
                                 r.receiver_number, note);
        },
        connection, log_failure,
        {"SendSMS", r.password, r.username, r.receiver_number});
    Reply(connection, reply, replied);
    return connection.EndHandlerCall();
  }
  bool operator()(const wire::DeliverStateRequest& r) const {
    BeginHandlerCall(connection, replied);
    const int32_t reply = Guarded(
        [&] {
          return handler.GetDeliverState(connection.HandlerContext(handler),
                                         r.smsid, r.dargah);
        },
        connection, log_failure, {"GetDeliverState", std::nullopt, {}, {}});
    Reply(connection, reply, replied);
    return connection.EndHandlerCall();
  }
  bool operator()(const wire::UnknownCommand&) const { return true; }
};

}  // namespace

bool ServeRequestCycle(Connection& connection, RequestHandler& handler,
                       const LogFailure& log_failure) {
  return ServeRequestCycle(connection, handler, log_failure, {});
}

bool ServeRequestCycle(Connection& connection, RequestHandler& handler,
                       const LogFailure& log_failure,
                       const ReplyOutcome& replied) {
  const wire::ReadResult read = wire::ReadRequest(connection);
  const bool carry_on = std::visit(
      Dispatch{connection, handler, log_failure, replied}, read.request);
  // Where the next request would start after a negative count is anyone's
  // guess; closing is the one answer a client can rely on.
  return carry_on && read.stream_usable;
}

}  // namespace vela::relay
