#include "relay/request_cycle.h"

#include <exception>
#include <string>
#include <variant>

#include "base/exception.h"
#include "base/utf.h"
#include "wire/wire.h"

namespace vela::relay {
namespace {

// Only the handler call is guarded: failures of the reads before it and of
// the reply write after it end the connection without a log entry. The log
// is written inside the handler, while the failure still lives.
template <typename Call>
int32_t Guarded(const Call& call, const LogFailure& log_failure,
                std::optional<std::string_view> send_password) {
  try {
    return call();
  } catch (const Exception& e) {
    log_failure({e.what(), e.PanelSpans(), e.HelpContext(), send_password,
                 std::current_exception()});
  } catch (const std::exception& e) {
    log_failure({e.what(), {}, 0, send_password, std::current_exception()});
  } catch (...) {
    log_failure(
        {"Unknown exception", {}, 0, send_password, std::current_exception()});
  }
  return wire::kFailedReply;
}

// The reply goes out before the context releases what the call left behind
// (for the panel client: its proxy, description and sockets), so that the
// client does not wait for the clean-up.
void Reply(Connection& connection, ConnectionContext& context, int32_t reply) {
  connection.Write(wire::EncodeReply(reply));
  context.ReplyWritten();
}

// A request read while the listener stops is dropped unanswered, so that
// no SMS goes out whose reply could not reach the client.
void BeginHandlerCall(Connection& connection) {
  if (!connection.BeginHandlerCall()) {
    throw ConnectionClosed("The listener is stopping");
  }
}

// Visits a decoded request: calls its handler and writes the reply. False
// when the listener began to stop during the call.
struct Dispatch {
  Connection& connection;
  RequestHandler& handler;
  const LogFailure& log_failure;

  bool operator()(const wire::SendSmsRequest& r) const {
    // The handler takes UTF-8; the wire's note is UTF-16, passed unvalidated.
    const std::string note = Utf16ToUtf8(r.note);
    BeginHandlerCall(connection);
    ConnectionContext& context = connection.HandlerContext(handler);
    Reply(connection, context,
          Guarded(
              [&]() -> int32_t {
                return handler.SendSMS(context, r.sender_number, r.username,
                                       r.password, r.receiver_number, note);
              },
              log_failure, r.password));
    return connection.EndHandlerCall();
  }
  bool operator()(const wire::DeliverStateRequest& r) const {
    BeginHandlerCall(connection);
    ConnectionContext& context = connection.HandlerContext(handler);
    Reply(
        connection, context,
        Guarded(
            [&] { return handler.GetDeliverState(context, r.smsid, r.dargah); },
            log_failure, std::nullopt));
    return connection.EndHandlerCall();
  }
  bool operator()(const wire::UnknownCommand&) const { return true; }
};

}  // namespace

bool ServeRequestCycle(Connection& connection, RequestHandler& handler,
                       const LogFailure& log_failure) {
  const wire::ReadResult read = wire::ReadRequest(connection);
  const bool carry_on =
      std::visit(Dispatch{connection, handler, log_failure}, read.request);
  // Where the next request would start after a negative count is anyone's
  // guess; closing is the one answer a client can rely on.
  return carry_on && read.stream_usable;
}

}  // namespace vela::relay
