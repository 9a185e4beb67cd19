/*
 * Builds the raw byte strings of relay requests and replies from their parts. Text fields go
 * through one line builder and integers through one big-endian writer, while the code units of a
 * note are written low byte first.
 */
#include "relay/test_support.h"

namespace vela::relay::testing {
namespace {

// Appends the low width bytes of value, highest first, and drops any bits above them. With width 2
// the shifts are 8 and 0, so 0x0102 becomes 01 02.
void AppendBigEndian(std::string& out, uint32_t value, int width) {
  for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) {
    out += static_cast<char>((value >> shift) & 0xFF);
  }
}

}  // namespace

std::string Line(std::string_view text, std::string_view end) {
  return std::string(text) + std::string(end);
}

std::string Note(std::u16string_view units) {
  std::string bytes;
  // The length counts code units, not bytes: u"Hi" gives 00 02 48 00 69 00.
  AppendBigEndian(bytes, static_cast<uint32_t>(units.size()), 2);
  for (char16_t unit : units) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

std::string SendRequest(std::string_view username, std::string_view password,
                        std::string_view sender_number,
                        std::string_view receiver_number,
                        std::u16string_view note) {
  return "\x01" + Line(username) + Line(password) + Line(sender_number) +
         Line(receiver_number) + Note(note);
}

std::string DeliverRequest(uint16_t smsid, int32_t dargah) {
  std::string bytes = "\x02";
  AppendBigEndian(bytes, smsid, 2);
  AppendBigEndian(bytes, static_cast<uint32_t>(dargah), 4);
  return bytes;
}

std::string Reply(int32_t result) {
  std::string bytes;
  AppendBigEndian(bytes, static_cast<uint32_t>(result), 4);
  return bytes;
}

}  // namespace vela::relay::testing
