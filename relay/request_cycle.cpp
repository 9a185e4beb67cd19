#include "relay/request_cycle.h"

#include <exception>
#include <string>

#include "base/exception.h"
#include "base/utf.h"

namespace vela::relay {
namespace {

using LogFailure = std::function<void(std::string_view)>;

// Only the handler call is guarded: failures of the reads before it and of
// the reply write after it end the connection without a log entry.
template <typename Call>
int32_t Guarded(const Call& call, const LogFailure& log_failure) {
  std::string failure;
  try {
    return call();
  } catch (const Exception& e) {
    failure = std::string(e.what()) + " " + std::to_string(e.HelpContext());
  } catch (const std::exception& e) {
    failure = std::string(e.what()) + " 0";
  } catch (...) {
    failure = "Unknown exception 0";
  }
  log_failure(failure);
  return kFailedReply;
}

// byte_count bytes of UTF-16LE code units, passed through unvalidated.
std::string ReadNote(Connection& connection, size_t byte_count) {
  const std::string bytes = connection.ReadBytes(byte_count);
  std::u16string units(byte_count / 2, u'\0');
  for (size_t i = 0; i < units.size(); ++i) {
    const auto low = static_cast<uint8_t>(bytes[2 * i]);
    const auto high = static_cast<uint8_t>(bytes[2 * i + 1]);
    units[i] = static_cast<char16_t>(low | (high << 8));
  }
  return Utf16ToUtf8(units);
}

bool ServeSendSMS(Connection& connection, RequestHandler& handler,
                  const LogFailure& log_failure) {
  const std::string username = connection.ReadLine();
  const std::string password = connection.ReadLine();
  const std::string sender_number = connection.ReadLine();
  const std::string receiver_number = connection.ReadLine();
  const int32_t byte_count = 2 * int32_t{connection.ReadI16()};
  std::string note;
  if (byte_count > 0) note = ReadNote(connection, byte_count);
  const int32_t reply = Guarded(
      [&]() -> int32_t {
        return handler.SendSMS(sender_number, username, password,
                               receiver_number, note);
      },
      log_failure);
  connection.WriteI32(reply);
  // Where the next request would start after a negative count is anyone's
  // guess; closing is the one answer a client can rely on.
  return byte_count >= 0;
}

void ServeDeliverState(Connection& connection, RequestHandler& handler,
                       const LogFailure& log_failure) {
  const uint16_t smsid = connection.ReadU16();
  const int32_t dargah = connection.ReadI32();
  const int32_t reply = Guarded(
      [&] { return handler.GetDeliverState(smsid, dargah); }, log_failure);
  connection.WriteI32(reply);
}

}  // namespace

bool ServeRequestCycle(Connection& connection, RequestHandler& handler,
                       const LogFailure& log_failure) {
  switch (connection.ReadByte()) {
    case kCmdSendSMS:
      return ServeSendSMS(connection, handler, log_failure);
    case kCmdDeliverState:
      ServeDeliverState(connection, handler, log_failure);
      return true;
    default:
      // Unknown commands carry no fields: the next byte is the next command.
      return true;
  }
}

}  // namespace vela::relay
