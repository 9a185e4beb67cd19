#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Relay requests as a client puts them on the wire, for the benchmarks. Once
// the wire codec is a library of its own, these become calls into it.
namespace vela::bench {

// The fields of the send request that every benchmark sends.
struct SendFields {
  std::string_view username = "bench-user";
  std::string_view password = "bench-password";
  std::string_view sender_number = "3000123";
  std::string_view receiver_number = "09120000000";
  std::string_view note = "Hello from the benchmark";  // ASCII: one unit a byte
};

// Command byte 1, four CR LF lines, the note's UTF-16 unit count (16 bits,
// big-endian) and its units little-endian.
inline std::string EncodeSendRequest(const SendFields& fields = {}) {
  std::string out(1, '\x01');
  for (std::string_view line : {fields.username, fields.password,
                                fields.sender_number, fields.receiver_number}) {
    out += line;
    out += "\r\n";
  }
  const auto units = static_cast<uint16_t>(fields.note.size());
  out += static_cast<char>(units >> 8);
  out += static_cast<char>(units & 0xFF);
  for (char c : fields.note) {
    out += c;
    out += '\0';
  }
  return out;
}

// Command byte 2, SMSID (16 bits) and DARGAH (32 bits), big-endian.
inline std::string EncodeDeliverRequest(uint16_t smsid, int32_t dargah) {
  const auto d = static_cast<uint32_t>(dargah);
  return {'\x02',
          static_cast<char>(smsid >> 8),
          static_cast<char>(smsid & 0xFF),
          static_cast<char>(d >> 24),
          static_cast<char>((d >> 16) & 0xFF),
          static_cast<char>((d >> 8) & 0xFF),
          static_cast<char>(d & 0xFF)};
}

// The reply's four bytes, big-endian.
inline int32_t DecodeReply(const unsigned char* bytes) {
  return static_cast<int32_t>(uint32_t{bytes[0]} << 24 |
                              uint32_t{bytes[1]} << 16 |
                              uint32_t{bytes[2]} << 8 | uint32_t{bytes[3]});
}

}  // namespace vela::bench
