#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "wire/wire.h"

// The relay requests that every benchmark sends, made by the wire codec.
namespace vela::bench {

// The fields of the send request; the note is ASCII, one code unit a byte.
struct SendFields {
  std::string_view username = "bench-user";
  std::string_view password = "bench-password";
  std::string_view sender_number = "3000123";
  std::string_view receiver_number = "09120000000";
  std::string_view note = "Hello from the benchmark";
};

inline wire::SendSmsRequest SendRequest(const SendFields& fields = {}) {
  return {std::string(fields.username), std::string(fields.password),
          std::string(fields.sender_number),
          std::string(fields.receiver_number),
          std::u16string(fields.note.begin(), fields.note.end())};
}

inline std::string EncodeSendRequest(const SendFields& fields = {}) {
  return wire::EncodeRequest(SendRequest(fields));
}

inline std::string EncodeDeliverRequest(uint16_t smsid, int32_t dargah) {
  return wire::EncodeRequest(wire::DeliverStateRequest{smsid, dargah});
}

inline int32_t DecodeReply(const unsigned char* bytes) {
  return wire::DecodeReply(
      std::span<const uint8_t, wire::kReplySize>(bytes, wire::kReplySize));
}

}  // namespace vela::bench
