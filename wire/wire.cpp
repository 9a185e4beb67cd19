#include "wire/wire.h"

namespace vela::wire {
namespace {

constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";

void AppendBigEndian(std::string& out, uint32_t value, int width) {
  for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) {
    out += static_cast<char>((value >> shift) & 0xFF);
  }
}

uint32_t TakeBigEndian(ByteReader& reader, size_t width) {
  const std::string bytes = reader.ReadBytes(width);
  uint32_t value = 0;
  for (char byte : bytes) value = (value << 8) | static_cast<uint8_t>(byte);
  return value;
}

void AppendLine(std::string& out, std::string_view text, const char* field) {
  if (text.find('\n') != std::string_view::npos) {
    throw WireError(std::string(field) + " holds a line feed");
  }
  if (text.size() + 1 > kMaxLineLength) {
    throw WireError(std::string(field) + " is longer than " +
                    std::to_string(kMaxLineLength - 1) + " bytes");
  }
  out += text;
  out += "\r\n";
}

// A line's value: one CR before the line feed dropped, every byte above
// 0x7F replaced, so the text is UTF-8 whatever arrived.
std::string DecodeLine(std::string_view raw) {
  if (!raw.empty() && raw.back() == '\r') raw.remove_suffix(1);
  std::string text;
  text.reserve(raw.size());
  for (char byte : raw) {
    if (static_cast<uint8_t>(byte) < 0x80) {
      text += byte;
    } else {
      text += kReplacementUtf8;
    }
  }
  return text;
}

ReadResult ReadSendSms(ByteReader& reader) {
  SendSmsRequest request;
  request.username = DecodeLine(reader.ReadLine());
  request.password = DecodeLine(reader.ReadLine());
  request.sender_number = DecodeLine(reader.ReadLine());
  request.receiver_number = DecodeLine(reader.ReadLine());
  const auto note_length =
      static_cast<int16_t>(static_cast<uint16_t>(TakeBigEndian(reader, 2)));
  if (note_length > 0) {
    const std::string bytes =
        reader.ReadBytes(2 * static_cast<size_t>(note_length));
    request.note.resize(static_cast<size_t>(note_length));
    for (size_t i = 0; i < request.note.size(); ++i) {
      const auto low = static_cast<uint8_t>(bytes[2 * i]);
      const auto high = static_cast<uint8_t>(bytes[2 * i + 1]);
      request.note[i] = static_cast<char16_t>(low | (high << 8));
    }
  }
  return {std::move(request), note_length >= 0};
}

}  // namespace

std::string EncodeRequest(const SendSmsRequest& request) {
  if (request.note.size() > kMaxNoteLength) {
    throw WireError("note is longer than " + std::to_string(kMaxNoteLength) +
                    " code units");
  }
  std::string bytes(1, static_cast<char>(kCmdSendSMS));
  AppendLine(bytes, request.username, "username");
  AppendLine(bytes, request.password, "password");
  AppendLine(bytes, request.sender_number, "sender_number");
  AppendLine(bytes, request.receiver_number, "receiver_number");
  AppendBigEndian(bytes, static_cast<uint32_t>(request.note.size()), 2);
  for (char16_t unit : request.note) {
    bytes += static_cast<char>(unit & 0xFF);
    bytes += static_cast<char>(unit >> 8);
  }
  return bytes;
}

std::string EncodeRequest(const DeliverStateRequest& request) {
  std::string bytes(1, static_cast<char>(kCmdDeliverState));
  AppendBigEndian(bytes, request.smsid, 2);
  AppendBigEndian(bytes, static_cast<uint32_t>(request.dargah), 4);
  return bytes;
}

std::string EncodeRequest(const UnknownCommand& request) {
  if (request.command == kCmdSendSMS || request.command == kCmdDeliverState) {
    throw WireError("Command " + std::to_string(request.command) +
                    " has fields");
  }
  return std::string(1, static_cast<char>(request.command));
}

std::string EncodeRequest(const Request& request) {
  return std::visit([](const auto& r) { return EncodeRequest(r); }, request);
}

std::array<uint8_t, kReplySize> EncodeReply(int32_t result) {
  const auto v = static_cast<uint32_t>(result);
  return {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16),
          static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
}

int32_t DecodeReply(std::span<const uint8_t, kReplySize> bytes) {
  return static_cast<int32_t>(uint32_t{bytes[0]} << 24 |
                              uint32_t{bytes[1]} << 16 |
                              uint32_t{bytes[2]} << 8 | uint32_t{bytes[3]});
}

ReadResult ReadRequest(ByteReader& reader) {
  const uint8_t command = reader.ReadByte();
  switch (command) {
    case kCmdSendSMS:
      return ReadSendSms(reader);
    case kCmdDeliverState: {
      DeliverStateRequest request;
      request.smsid = static_cast<uint16_t>(TakeBigEndian(reader, 2));
      request.dargah = static_cast<int32_t>(TakeBigEndian(reader, 4));
      return {request};
    }
    default:
      // No fields: the next byte is the next command.
      return {UnknownCommand{command}};
  }
}

uint8_t BufferReader::ReadByte() {
  return static_cast<uint8_t>(ReadBytes(1)[0]);
}

std::string BufferReader::ReadLine() {
  const size_t lf = bytes_.find('\n');
  if (lf == std::string_view::npos && bytes_.size() <= kMaxLineLength) {
    throw WireError("The request ends inside a line");
  }
  if (lf == std::string_view::npos || lf > kMaxLineLength) {
    throw WireError("Line longer than " + std::to_string(kMaxLineLength) +
                    " bytes");
  }
  std::string line(bytes_.substr(0, lf));
  bytes_.remove_prefix(lf + 1);
  return line;
}

std::string BufferReader::ReadBytes(size_t count) {
  if (bytes_.size() < count) {
    throw WireError("The request ends " +
                    std::to_string(count - bytes_.size()) + " bytes early");
  }
  std::string taken(bytes_.substr(0, count));
  bytes_.remove_prefix(count);
  return taken;
}

}  // namespace vela::wire
