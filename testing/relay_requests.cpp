/*
 * Fills the wire codec's request structs from plain arguments and returns the encoded bytes, so
 * the tests hold no message layout of their own. The UTF-8 form of the SMS builder only converts
 * its note, then hands over to the UTF-16 form, which encodes.
 */
#include "testing/relay_requests.h"

#include "base/utf.h"
#include "wire/wire.h"

namespace vela::testing {

std::string SendSmsRequest(std::string_view username, std::string_view password,
                           std::string_view sender_number,
                           std::string_view receiver_number,
                           std::string_view note) {
  // The converted note is UTF-16, so this picks the other overload and does not recurse.
  return SendSmsRequest(username, password, sender_number, receiver_number,
                        Utf8ToUtf16(note));
}

std::string SendSmsRequest(std::string_view username, std::string_view password,
                           std::string_view sender_number,
                           std::string_view receiver_number,
                           std::u16string_view note) {
  return wire::EncodeRequest(wire::SendSmsRequest{
      std::string(username), std::string(password), std::string(sender_number),
      std::string(receiver_number), std::u16string(note)});
}

std::string DeliverStateRequest(uint16_t smsid, int32_t dargah) {
  return wire::EncodeRequest(wire::DeliverStateRequest{smsid, dargah});
}

std::string ReplyBytes(int32_t result) {
  const auto bytes = wire::EncodeReply(result);
  // Copied as a range, so zero bytes in the reply are kept.
  return std::string(bytes.begin(), bytes.end());
}

}  // namespace vela::testing
