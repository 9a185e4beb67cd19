#pragma once

// The relay wire format, for the service and for client programs alike: the
// two requests a client sends on port 818 and the four-byte reply to each.
// Nothing here touches a socket; a stream is read through ByteReader. The
// functions are safe from any thread; a reader serves one thread at a time.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "base/exception.h"

namespace vela::wire {

inline constexpr uint8_t kCmdSendSMS = 1;
inline constexpr uint8_t kCmdDeliverState = 2;
// The reply to a request whose handler failed (bytes FF FF FF 9C).
inline constexpr int32_t kFailedReply = -100;
inline constexpr size_t kReplySize = 4;
// Most bytes a line may have before its line feed (a dropped CR included).
inline constexpr size_t kMaxLineLength = 16384;
// Most UTF-16 code units a note can have: note_length is a signed 16-bit count.
inline constexpr size_t kMaxNoteLength = 32767;

// A request that cannot be encoded, or bytes in memory that end before the
// request they start.
class WireError : public Exception {
 public:
  using Exception::Exception;
};

// cmdSendSMS. Encoded, the four lines are their bytes as given; decoded, each
// byte above 0x7F has become U+FFFD and the text is UTF-8. The note is
// UTF-16 code units exactly as they travel, unpaired surrogates and U+0000
// included.
struct SendSmsRequest {
  std::string username;
  std::string password;
  std::string sender_number;
  std::string receiver_number;
  std::u16string note;
  bool operator==(const SendSmsRequest&) const = default;
};

// cmdDeliverState.
struct DeliverStateRequest {
  uint16_t smsid = 0;
  int32_t dargah = 0;
  bool operator==(const DeliverStateRequest&) const = default;
};

// Any other command byte: it has no fields and gets no reply.
struct UnknownCommand {
  uint8_t command = 0;
  bool operator==(const UnknownCommand&) const = default;
};

using Request =
    std::variant<SendSmsRequest, DeliverStateRequest, UnknownCommand>;

// The request bytes with CR LF line ends. Throws WireError when a line holds
// a line feed or is too long for the limit with its CR, or when the note has
// more than kMaxNoteLength code units.
std::string EncodeRequest(const SendSmsRequest& request);
std::string EncodeRequest(const DeliverStateRequest& request);
// The command byte alone; throws WireError for the two known commands.
std::string EncodeRequest(const UnknownCommand& request);
std::string EncodeRequest(const Request& request);

// The result as i32, big-endian.
std::array<uint8_t, kReplySize> EncodeReply(int32_t result);
int32_t DecodeReply(std::span<const uint8_t, kReplySize> bytes);

// A blocking source of request bytes. Each read throws (an exception of the
// source's choosing) when the bytes end before the value does.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  virtual uint8_t ReadByte() = 0;
  // The bytes before the next line feed, which is consumed; a CR before it
  // stays. Throws when more than kMaxLineLength bytes precede the line feed.
  virtual std::string ReadLine() = 0;
  // Exactly `count` bytes.
  virtual std::string ReadBytes(size_t count) = 0;
};

// One request as read from a stream.
struct ReadResult {
  Request request;
  // False after a negative note_length: the request carries an empty note,
  // and where the next request would start is anyone's guess, so nothing
  // more can be read from the stream.
  bool stream_usable = true;
};

// Reads one request: the command byte, then the fields its command has.
// Throws what the reader throws.
ReadResult ReadRequest(ByteReader& reader);

// Reads from bytes in memory, which must outlive it; throws WireError where
// a stream would block for more, and for a line over the limit.
class BufferReader final : public ByteReader {
 public:
  explicit BufferReader(std::string_view bytes) : bytes_(bytes) {}
  uint8_t ReadByte() override;
  std::string ReadLine() override;
  std::string ReadBytes(size_t count) override;
  // What has not been read yet.
  std::string_view Rest() const { return bytes_; }

 private:
  std::string_view bytes_;
};

}  // namespace vela::wire
