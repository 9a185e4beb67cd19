#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Builders of relay wire bytes for the tests. A std::string holds raw bytes.
namespace vela::relay::testing {

// A line field: its text and the given line end.
std::string Line(std::string_view text, std::string_view end = "\r\n");
// note_length (i16, big-endian) and the code units, little-endian.
std::string Note(std::u16string_view units);
// A cmdSendSMS request with CR LF line ends.
std::string SendRequest(std::string_view username, std::string_view password,
                        std::string_view sender_number,
                        std::string_view receiver_number,
                        std::u16string_view note);
// A cmdDeliverState request.
std::string DeliverRequest(uint16_t smsid, int32_t dargah);
// The four reply bytes of a result.
std::string Reply(int32_t result);

}  // namespace vela::relay::testing
