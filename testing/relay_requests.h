#pragma once

// Relay request and reply bytes for tests, made by the wire codec.

#include <cstdint>
#include <string>
#include <string_view>

namespace vela::testing {

// cmdSendSMS; a UTF-8 NOTE travels as UTF-16LE, a UTF-16 one as it is.
std::string SendSmsRequest(std::string_view username, std::string_view password,
                           std::string_view sender_number,
                           std::string_view receiver_number,
                           std::string_view note);
std::string SendSmsRequest(std::string_view username, std::string_view password,
                           std::string_view sender_number,
                           std::string_view receiver_number,
                           std::u16string_view note);
// cmdDeliverState.
std::string DeliverStateRequest(uint16_t smsid, int32_t dargah);
// The four reply bytes of a result.
std::string ReplyBytes(int32_t result);

}  // namespace vela::testing
