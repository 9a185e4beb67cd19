#include "wire/wire.h"

#include <gtest/gtest.h>

#include <array>
#include <climits>
#include <optional>
#include <ostream>
#include <string>
#include <variant>

namespace vela::wire {

void PrintTo(const SendSmsRequest& r, std::ostream* out) {
  *out << "SendSMS(" << r.username << ", " << r.password << ", "
       << r.sender_number << ", " << r.receiver_number << ", " << r.note.size()
       << " units)";
}

void PrintTo(const DeliverStateRequest& r, std::ostream* out) {
  *out << "DeliverState(" << r.smsid << ", " << r.dargah << ")";
}

void PrintTo(const UnknownCommand& r, std::ostream* out) {
  *out << "UnknownCommand(" << int{r.command} << ")";
}

namespace {

using std::string_literals::operator""s;

const std::string kFffd = "\xEF\xBF\xBD";

SendSmsRequest Send(std::string username, std::string password,
                    std::string sender, std::string receiver,
                    std::u16string note) {
  return {std::move(username), std::move(password), std::move(sender),
          std::move(receiver), std::move(note)};
}

// The one request the bytes hold, with nothing left over.
Request DecodeWhole(std::string_view bytes) {
  BufferReader reader(bytes);
  ReadResult result = ReadRequest(reader);
  EXPECT_TRUE(result.stream_usable);
  EXPECT_EQ(reader.Rest(), "");
  return std::move(result.request);
}

TEST(Wire, EncodesReplyBigEndian) {
  const struct {
    int32_t value;
    std::array<uint8_t, 4> bytes;
  } cases[] = {
      {0, {0x00, 0x00, 0x00, 0x00}},
      {1, {0x00, 0x00, 0x00, 0x01}},
      {4464, {0x00, 0x00, 0x11, 0x70}},
      {65535, {0x00, 0x00, 0xFF, 0xFF}},
      {-100, {0xFF, 0xFF, 0xFF, 0x9C}},
      {INT32_MIN, {0x80, 0x00, 0x00, 0x00}},
      {INT32_MAX, {0x7F, 0xFF, 0xFF, 0xFF}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncodeReply(c.value), c.bytes) << c.value;
    EXPECT_EQ(DecodeReply(c.bytes), c.value) << c.value;
  }
  EXPECT_EQ(EncodeReply(kFailedReply),
            (std::array<uint8_t, 4>{0xFF, 0xFF, 0xFF, 0x9C}));
}

TEST(Wire, EncodesRequestsByteForByteAndDecodesThemBack) {
  const struct {
    const char* name;
    Request request;
    std::string bytes;
  } cases[] = {
      {"delivery query", DeliverStateRequest{1234, 1},
       "\x02\x04\xD2\x00\x00\x00\x01"s},
      {"unsigned smsid, negative dargah", DeliverStateRequest{65535, -2},
       "\x02\xFF\xFF\xFF\xFF\xFF\xFE"s},
      {"unknown command", UnknownCommand{3}, "\x03"s},
      {"dargah sign bit alone", DeliverStateRequest{0, INT32_MIN},
       "\x02\x00\x00\x80\x00\x00\x00"s},
      {"note Hi", Send("u", "p", "s", "r", u"Hi"),
       "\x01u\r\np\r\ns\r\nr\r\n\x00\x02\x48\x00\x69\x00"s},
      {"empty lines and note", Send("", "", "", "", u""),
       "\x01\r\n\r\n\r\n\r\n\x00\x00"s},
      {"units little-endian, unvalidated",
       Send("user1", "secret", "3000123", "0912",
            u"\x0633\xD83D\xDE00\x0000\xDC00"s),
       "\x01user1\r\nsecret\r\n3000123\r\n0912\r\n\x00\x05"
       "\x33\x06\x3D\xD8\x00\xDE\x00\x00\x00\xDC"s},
      {"a CR at the end of a value survives",
       Send("u\r", "a\rb", "s", "r", u""),
       "\x01u\r\r\na\rb\r\ns\r\nr\r\n\x00\x00"s},
      {"count above 255", Send("u", "p", "s", "r", std::u16string(300, u'x')),
       "\x01u\r\np\r\ns\r\nr\r\n\x01\x2C" +
           [] {
             std::string units;
             for (int i = 0; i < 300; ++i) units += "x\x00"s;
             return units;
           }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(EncodeRequest(c.request), c.bytes);
    EXPECT_EQ(DecodeWhole(c.bytes), c.request);
  }
}

TEST(Wire, DecodesLinesByTheLineRules) {
  const std::string limit(kMaxLineLength, 'a');
  const struct {
    const char* name;
    std::string bytes;
    SendSmsRequest decoded;
  } cases[] = {
      {"bare LF ends a line like CR LF", "\x01u\np\ns\nr\n\x00\x01n\x00"s,
       Send("u", "p", "s", "r", u"n")},
      {"only one CR is dropped", "\x01u\r\r\np\r\ns\nr\n\x00\x00"s,
       Send("u\r", "p", "s", "r", u"")},
      {"bytes above 0x7F become U+FFFD",
       "\x01Jos\xE9\n\x80\xFF\ns\nr\n\x00\x00"s,
       Send("Jos" + kFffd, kFffd + kFffd, "s", "r", u"")},
      {"a line of exactly the limit", "\x01" + limit + "\np\ns\nr\n\x00\x00"s,
       Send(limit, "p", "s", "r", u"")},
      {"the CR counts towards the limit",
       "\x01" + limit.substr(1) + "\r\np\ns\nr\n\x00\x00"s,
       Send(limit.substr(1), "p", "s", "r", u"")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DecodeWhole(c.bytes), Request(c.decoded));
  }
}

TEST(Wire, ReadsOneRequestAndLeavesTheNextInTheStream) {
  const std::string deliver = EncodeRequest(DeliverStateRequest{7, 8});
  const struct {
    const char* name;
    std::string bytes;
    Request request;
  } cases[] = {
      {"note_length 0", EncodeRequest(Send("u", "p", "s", "r", u"")) + deliver,
       Send("u", "p", "s", "r", u"")},
      {"a delivery query", deliver + deliver, DeliverStateRequest{7, 8}},
      {"command 0", "\x00"s + deliver, UnknownCommand{0}},
      {"command 3", "\x03"s + deliver, UnknownCommand{3}},
      {"command 255", "\xFF"s + deliver, UnknownCommand{255}},
      {"a stray CR", "\r"s + deliver, UnknownCommand{'\r'}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BufferReader reader(c.bytes);
    const ReadResult result = ReadRequest(reader);
    EXPECT_EQ(result.request, c.request);
    EXPECT_TRUE(result.stream_usable);
    EXPECT_EQ(reader.Rest(), deliver);
  }
}

TEST(Wire, NegativeNoteLengthGivesEmptyNoteAndNoUsableStream) {
  for (const std::string& count : {"\xFF\xFF"s, "\x80\x00"s}) {
    SCOPED_TRACE(count == "\xFF\xFF" ? "-1" : "-32768");
    const std::string rest = "AB" + EncodeRequest(DeliverStateRequest{1, 2});
    const std::string bytes = "\x01u\r\np\r\ns\r\nr\r\n" + count + rest;
    BufferReader reader(bytes);
    const ReadResult result = ReadRequest(reader);
    EXPECT_EQ(result.request, Request(Send("u", "p", "s", "r", u"")));
    EXPECT_FALSE(result.stream_usable);
    EXPECT_EQ(reader.Rest(), rest);  // nothing read past the count
  }
}

TEST(Wire, RefusesRequestsTheServiceCouldNotReadBack) {
  const std::string longest(kMaxLineLength - 1, 'a');  // its CR makes the limit
  EXPECT_NO_THROW(EncodeRequest(Send(longest, "", "", "", u"")));
  EXPECT_NO_THROW(EncodeRequest(
      Send("", "", "", "", std::u16string(kMaxNoteLength, u'x'))));
  const struct {
    const char* name;
    Request request;
    const char* message;
  } cases[] = {
      {"LF in username", Send("a\nb", "", "", "", u""),
       "username holds a line feed"},
      {"LF in receiver_number", Send("", "", "", "0912\n", u""),
       "receiver_number holds a line feed"},
      {"password over the limit", Send("", longest + "a", "", "", u""),
       "password is longer than 16383 bytes"},
      {"note over 32767 units",
       Send("", "", "", "", std::u16string(kMaxNoteLength + 1, u'x')),
       "note is longer than 32767 code units"},
      {"command byte 1 without fields", UnknownCommand{1},
       "Command 1 has fields"},
      {"command byte 2 without fields", UnknownCommand{2},
       "Command 2 has fields"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      EncodeRequest(c.request);
      ADD_FAILURE() << "encoded";
    } catch (const WireError& e) {
      EXPECT_STREQ(e.what(), c.message);
    }
  }
}

TEST(Wire, BufferReaderFailsWhereAStreamWouldWaitForMore) {
  for (const std::string& whole :
       {EncodeRequest(Send("user", "pass", "300", "0912", u"Hi")),
        EncodeRequest(DeliverStateRequest{1, 2})}) {
    for (size_t length = 0; length < whole.size(); ++length) {
      BufferReader reader(std::string_view(whole).substr(0, length));
      EXPECT_THROW(ReadRequest(reader), WireError) << length << " bytes";
    }
  }
  const std::string too_long(kMaxLineLength + 1, 'a');
  for (const std::string& bytes :
       {"\x01" + too_long + "\n", "\x01" + too_long.substr(1) + "\r\n",
        "\x01" + too_long}) {
    BufferReader reader(bytes);
    try {
      ReadRequest(reader);
      ADD_FAILURE() << "read a line over the limit";
    } catch (const WireError& e) {
      EXPECT_STREQ(e.what(), "Line longer than 16384 bytes");
    }
  }
}

}  // namespace
}  // namespace vela::wire
