/*
 * Sends raw request bytes through a socket pair into ServeRequestCycle and checks the handler
 * calls, the reply bytes, the log entries and the way the connection ends. Serve writes the input
 * from the client end while a second thread runs cycles on the server end until one returns false
 * or throws; the recording handler and the fixture's callbacks fill the fields that the test reads
 * after the join. Those fields pile up over several Serve calls, so the table-driven tests clear
 * what must start empty for the next case. The TEST_P tests run twice, with the input sent whole
 * and byte by byte.
 */
#include "relay/request_cycle.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <functional>
#include <memory>
#include <ostream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "base/exception.h"
#include "base/unique_fd.h"
#include "relay/connection.h"
#include "testing/relay_requests.h"
#include "testing/sockets.h"
#include "wire/wire.h"

namespace vela::relay {
namespace {

using vela::testing::DeliverStateRequest;
using vela::testing::ReadToEnd;
using vela::testing::ReplyBytes;
using vela::testing::SendSmsRequest;
using wire::kMaxLineLength;
using std::string_literals::operator""s;
using std::string_view_literals::operator""sv;

// One handler call as the handler saw it.
struct Call {
  std::string command;
  std::vector<std::string> args;
  bool operator==(const Call&) const = default;
};

void PrintTo(const Call& call, std::ostream* out) {
  *out << call.command << "(";
  for (const std::string& arg : call.args) *out << '"' << arg << "\" ";
  *out << ")";
}

// Takes the fields in the order of the handler's parameters, which is not the wire's: a request
// sends user, password, sender, receiver, so the lines u, p, s, r are expected as Send("s", "u",
// "p", "r", ...).
Call Send(std::string sender, std::string user, std::string password,
          std::string receiver, std::string note) {
  return {"SendSMS", {sender, user, password, receiver, note}};
}

Call Deliver(uint16_t smsid, int32_t dargah) {
  return {"GetDeliverState", {std::to_string(smsid), std::to_string(dargah)}};
}

// Notes each call before it runs fail, so calls also holds the requests whose handler threw. The
// replies are fixed: 0xFFFF for a send and -2 for a delivery query, so that both a zero-extended
// and a negative reply are seen on the wire.
class RecordingHandler : public RequestHandler {
 public:
  // With a probe socket, takes what the client end can read at once each
  // time a reply is written.
  class Context final : public ConnectionContext {
   public:
    explicit Context(RecordingHandler& handler) : handler_(handler) {}
    // Does not wait: had the reply not been sent yet, recv would give -1 and an empty string would
    // be recorded in its place. What is read is also taken off the socket, so the next entry holds
    // only the next reply.
    void ReplyWritten() noexcept override {
      if (handler_.probe_fd < 0) return;
      char bytes[64];
      const ssize_t n =
          ::recv(handler_.probe_fd, bytes, sizeof bytes, MSG_DONTWAIT);
      handler_.received_at_release.emplace_back(bytes, n > 0 ? n : 0);
    }

   private:
    RecordingHandler& handler_;
  };

  std::unique_ptr<ConnectionContext> NewConnectionContext() override {
    if (fail_context) fail_context();
    ++contexts_made;
    return std::make_unique<Context>(*this);
  }

  uint16_t SendSMS(ConnectionContext& context, std::string_view sender_number,
                   std::string_view username, std::string_view password,
                   std::string_view receiver_number,
                   std::string_view note) override {
    EXPECT_NE(dynamic_cast<Context*>(&context), nullptr);
    calls.push_back(Send(std::string(sender_number), std::string(username),
                         std::string(password), std::string(receiver_number),
                         std::string(note)));
    if (fail) fail();
    return 0xFFFF;  // answered zero-extended: 00 00 FF FF
  }
  int32_t GetDeliverState(ConnectionContext& context, uint16_t smsid,
                          int32_t dargah) override {
    EXPECT_NE(dynamic_cast<Context*>(&context), nullptr);
    calls.push_back(Deliver(smsid, dargah));
    if (fail) fail();
    return -2;
  }

  std::vector<Call> calls;
  std::function<void()> fail;          // when set, every call ends in it
  std::function<void()> fail_context;  // when set, runs before each context
  int probe_fd = -1;
  int contexts_made = 0;
  std::vector<std::string> received_at_release;
};

// How the served connection ended.
enum class End { kConnectionClosed, kClosedAfterCycle, kOtherFailure };

enum class Segments { kWhole, kOneBytePerSegment };

void PrintTo(Segments segments, std::ostream* out) {
  *out << (segments == Segments::kWhole ? "Whole" : "OneBytePerSegment");
}

std::string PrintSegments(const ::testing::TestParamInfo<Segments>& info) {
  return ::testing::PrintToString(info.param);
}

// Feeds the input to a connection from a client socket, half-closes, serves
// request cycles until the connection ends, and collects what came back.
// kOneBytePerSegment uses a SOCK_SEQPACKET pair, whose every one-byte send
// arrives as a receive of its own.
class RequestCycleTest : public ::testing::TestWithParam<Segments> {
 protected:
  std::string Serve(std::string_view input) {
    int fds[2];
    const int type =
        GetParam() == Segments::kWhole ? SOCK_STREAM : SOCK_SEQPACKET;
    EXPECT_EQ(::socketpair(AF_UNIX, type | SOCK_CLOEXEC, 0, fds), 0);
    UniqueFd client(fds[0]);
    UniqueFd server(fds[1]);
    // Serving needs its own thread because the client sends its whole input before it reads: an
    // input larger than the socket buffer would block the send for good if nobody read the other
    // end.
    std::thread serving([&] {
      Connection connection(server.Get(), gate_.get());
      try {
        // The cycle returns false after a negative note count or a stop during the call, while an
        // input that simply runs out makes the next read throw ConnectionClosed. So
        // kConnectionClosed is the normal end of a fully served input.
        while (
            ServeRequestCycle(connection, handler_, log_failure_, replied_)) {
        }
        end_ = End::kClosedAfterCycle;
      } catch (const ConnectionClosed&) {
        end_ = End::kConnectionClosed;
      } catch (...) {
        end_ = End::kOtherFailure;
      }
      // Shut down rather than close: a unix socket closed with unread input
      // would reset the client before it reads the replies.
      ::shutdown(server.Get(), SHUT_RDWR);
    });
    Write(client.Get(), input);
    ::shutdown(client.Get(), SHUT_WR);
    std::string replies = ReadToEnd(client.Get());
    serving.join();
    return replies;
  }

  RecordingHandler handler_;
  // Held by pointer so that a test can put a new open gate in place of a closed one. The
  // connection gets the bare pointer, so replace the gate only between Serve calls.
  std::unique_ptr<HandlerGate> gate_ = std::make_unique<HandlerGate>();
  std::vector<std::string> log_;  // "<message> <help context>"
  // The failure's views live only for this call, so each part kept is copied into a string or
  // vector of the fixture's own.
  LogFailure log_failure_ = [this](const RequestFailure& failure) {
    log_.push_back(std::string(failure.message) + " " +
                   std::to_string(failure.help_context));
    requests_.push_back(std::string(failure.operation) + " from " +
                        std::string(failure.peer) + " account " +
                        std::string(failure.username) + " receiver " +
                        std::string(failure.receiver_number));
    panel_spans_.emplace_back(failure.panel_spans.begin(),
                              failure.panel_spans.end());
    passwords_.push_back(failure.send_password ? std::optional<std::string>(
                                                     *failure.send_password)
                                               : std::nullopt);
  };
  // "<operation> from <peer> account <username> receiver <receiver>"
  std::vector<std::string> requests_;
  std::vector<std::optional<int32_t>> replies_;  // as ReplyOutcome told them
  ReplyOutcome replied_ = [this](std::optional<int32_t> reply) {
    replies_.push_back(reply);
  };
  std::vector<std::vector<TextSpan>> panel_spans_;
  std::vector<std::optional<std::string>> passwords_;
  End end_ = End::kOtherFailure;

 private:
  // Stops early when the server has closed its end.
  void Write(int fd, std::string_view input) {
    const size_t step = GetParam() == Segments::kWhole ? input.size() : 1;
    for (size_t at = 0; at < input.size();) {
      const ssize_t n = ::send(fd, input.data() + at,
                               std::min(step, input.size() - at), MSG_NOSIGNAL);
      // Can be reached when the server gives up on an overlong line with input still unsent.
      // MSG_NOSIGNAL turns that into an EPIPE error; without it SIGPIPE would end the test
      // process.
      if (n <= 0) return;
      at += static_cast<size_t>(n);
    }
  }
};

INSTANTIATE_TEST_SUITE_P(Delivery, RequestCycleTest,
                         ::testing::Values(Segments::kWhole,
                                           Segments::kOneBytePerSegment),
                         PrintSegments);

// UTF-8 for U+FFFD, expected for each byte above 0x7F in a line field and for an unpaired
// surrogate in a note.
const std::string kFffd = "\xEF\xBF\xBD";
// note_length 0, with no note bytes after it.
const std::string kEmptyNote(2, '\0');

// A line field: its bytes and the given line end.
std::string Line(std::string_view text, std::string_view end = "\r\n") {
  return std::string(text) + std::string(end);
}

// Every input ends in the client's half-close, so each case also shows that
// complete requests received before it are answered.
TEST_P(RequestCycleTest, AnswersEveryCompleteRequest) {
  // The limit covers what stands before the line feed, a CR included. So kMaxLineLength letters
  // pass with a bare LF, while with CR LF one letter fewer fits, which is why that case drops one
  // with substr(1).
  const std::string long_line(kMaxLineLength, 'a');
  const std::u16string long_note(3000, u'\x0628');
  const struct {
    const char* name;
    // The first case by hand: 02 is the command, 04 D2 is smsid 4 * 256 + 210 = 1234, and 00 00 00
    // 01 is dargah 1, both high byte first. In the send of Hi, the count 00 02 is also high byte
    // first and counts units, not bytes, but the units 48 00 and 69 00 have the low byte first.
    std::string input;
    // An expected note is UTF-8. In the case of unchanged units, 0633 becomes D8 B3, the pair D83D
    // DE00 becomes the four bytes F0 9F 98 80, 0000 stays a zero byte inside the string, and the
    // lone DC00 becomes U+FFFD.
    std::vector<Call> calls;
    std::string replies;
  } cases[] = {
      {"delivery query",
       std::string("\x02\x04\xD2\x00\x00\x00\x01", 7),
       {Deliver(1234, 1)},
       "\xFF\xFF\xFF\xFE"},
      {"unsigned smsid, negative dargah",
       DeliverStateRequest(65535, -2),
       {Deliver(65535, -2)},
       ReplyBytes(-2)},
      {"send with note Hi",
       "\x01" + Line("u") + Line("p") + Line("s") + Line("r") +
           std::string("\x00\x02\x48\x00\x69\x00", 6),
       {Send("s", "u", "p", "r", "Hi")},
       std::string("\x00\x00\xFF\xFF", 4)},
      {"note units pass through unchanged",
       SendSmsRequest("u", "p", "s", "r", u"\x0633\xD83D\xDE00\x0000\xDC00!"sv),
       {Send("s", "u", "p", "r",
             std::string("\xD8\xB3\xF0\x9F\x98\x80\x00", 7) + kFffd + "!")},
       ReplyBytes(0xFFFF)},
      {"note of 3000 units",
       SendSmsRequest("u", "p", "s", "r", long_note),
       {Send("s", "u", "p", "r",
             [] {
               std::string note;
               for (int i = 0; i < 3000; ++i) note += "\xD8\xA8";
               return note;
             }())},
       ReplyBytes(0xFFFF)},
      {"note_length 0, next command right after",
       SendSmsRequest("u", "p", "s", "r", u"") + DeliverStateRequest(7, 8),
       {Send("s", "u", "p", "r", ""), Deliver(7, 8)},
       ReplyBytes(0xFFFF) + ReplyBytes(-2)},
      {"unknown commands and stray CR LF skipped",
       std::string("\x00\x03\xFF\r\n", 5) + DeliverStateRequest(1, 2),
       {Deliver(1, 2)},
       ReplyBytes(-2)},
      {"unknown command alone", "\x03", {}, ""},
      {"bare LF ends a line like CR LF",
       "\x01" + Line("u", "\n") + Line("p", "\n") + Line("s", "\n") +
           Line("r", "\n") + "\x00\x01n\x00"s,
       {Send("s", "u", "p", "r", "n")},
       ReplyBytes(0xFFFF)},
      {"two CRs before LF keep one, inner CR stays",
       "\x01" + Line("u\r", "\r\n") + Line("a\rb") + Line("s") + Line("r") +
           kEmptyNote,
       {Send("s", "u\r", "a\rb", "r", "")},
       ReplyBytes(0xFFFF)},
      {"bytes above 0x7F become U+FFFD",
       "\x01" + Line("Jos\xE9") + Line("\x80\xFF") + Line("s") + Line("r") +
           kEmptyNote,
       {Send("s", "Jos" + kFffd, kFffd + kFffd, "r", "")},
       ReplyBytes(0xFFFF)},
      {"empty lines",
       "\x01" + Line("", "\n") + Line("") + Line("") + Line("", "\n") +
           kEmptyNote,
       {Send("", "", "", "", "")},
       ReplyBytes(0xFFFF)},
      {"two pipelined requests, answered in order",
       DeliverStateRequest(1, 10) + SendSmsRequest("u", "p", "s", "r", u"x"),
       {Deliver(1, 10), Send("s", "u", "p", "r", "x")},
       ReplyBytes(-2) + ReplyBytes(0xFFFF)},
      {"line of exactly the limit",
       "\x01" + Line(long_line, "\n") + Line("p") + Line("s") + Line("r") +
           kEmptyNote,
       {Send("s", long_line, "p", "r", "")},
       ReplyBytes(0xFFFF)},
      {"CR counts towards the limit",
       "\x01" + Line(long_line.substr(1)) + Line("p") + Line("s") + Line("r") +
           kEmptyNote,
       {Send("s", long_line.substr(1), "p", "r", "")},
       ReplyBytes(0xFFFF)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    handler_.calls.clear();
    EXPECT_EQ(Serve(c.input), c.replies);
    EXPECT_EQ(handler_.calls, c.calls);
    EXPECT_EQ(end_, End::kConnectionClosed);
    EXPECT_TRUE(log_.empty());
  }
}

TEST_P(RequestCycleTest, EndsWithoutCallOrReplyOnIncompleteOrOverlongRequest) {
  const std::string too_long(kMaxLineLength + 1, 'a');
  // Completes the request and adds a whole query, so a reader that cut the long line short or
  // skipped to its end would give itself away by a call or a reply.
  const std::string rest = Line("p") + Line("s") + Line("r") + kEmptyNote +
                           DeliverStateRequest(1, 2);
  const struct {
    const char* name;
    // Each input breaks off or goes over the limit before its request is complete. The short note,
    // for instance, announces 00 02, two units or four bytes, and brings three; the delivery query
    // loses the last of its seven bytes.
    std::string input;
  } cases[] = {
      {"close after two lines", "\x01" + Line("u") + Line("p")},
      {"close inside a line", "\x01" + Line("u") + "pass"},
      {"close before note_length", "\x01u\np\ns\nr\n"},
      {"close inside note_length", "\x01u\np\ns\nr\n\x00"s},
      {"note shorter than note_length",
       "\x01u\np\ns\nr\n" + std::string("\x00\x02\x41\x00\x42", 5)},
      {"close inside a delivery query", DeliverStateRequest(1, 2).substr(0, 6)},
      {"line one byte over the limit", "\x01" + Line(too_long, "\n") + rest},
      {"CR takes the line over the limit",
       "\x01" + Line(too_long.substr(1)) + rest},
      {"over the limit without a line feed", "\x01" + too_long + too_long},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    handler_.calls.clear();
    EXPECT_EQ(Serve(c.input), "");
    EXPECT_TRUE(handler_.calls.empty());
    EXPECT_EQ(end_, End::kConnectionClosed);
  }
}

TEST_P(RequestCycleTest, NegativeNoteLengthAnswersWithEmptyNoteThenCloses) {
  // FF FF is -1 and 80 00 is -32768 as a signed 16-bit count. The s suffix keeps the zero byte, at
  // which a plain literal would end.
  for (const std::string& count : {"\xFF\xFF"s, "\x80\x00"s}) {
    SCOPED_TRACE(count == "\xFF\xFF" ? "-1" : "-32768");
    handler_.calls.clear();
    const std::string input = "\x01" + Line("u") + Line("p") + Line("s") +
                              Line("r") + count + "AB" +
                              DeliverStateRequest(1, 2);
    // The send is answered as with an empty note, then the cycle returns false. AB and the query
    // after it stay unanswered, since nothing tells whether they are note or command.
    EXPECT_EQ(Serve(input), ReplyBytes(0xFFFF));
    EXPECT_EQ(handler_.calls, std::vector<Call>{Send("s", "u", "p", "r", "")});
    EXPECT_EQ(end_, End::kClosedAfterCycle);
  }
}

TEST_P(RequestCycleTest, HandlerFailureIsLoggedAndAnsweredMinus100) {
  const struct {
    const char* name;
    std::function<void()> fail;
    std::string logged;
  } cases[] = {
      {"service failure", [] { throw Exception("message"); }, "message 0"},
      {"help context", [] { throw Exception("boom", 7); }, "boom 7"},
      {"conversion failure",
       [] { throw EConvertError("'abc' is not a valid integer value"); },
       "'abc' is not a valid integer value 0"},
      {"standard exception", [] { throw std::runtime_error("plain"); },
       "plain 0"},
      {"not an exception class", [] { throw 42; }, "Unknown exception 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    handler_.calls.clear();
    log_.clear();
    replies_.clear();
    handler_.fail = c.fail;
    // The connection stays open: the second request is served, too.
    const std::string replies = Serve(SendSmsRequest("u", "p", "s", "r", u"n") +
                                      DeliverStateRequest(3, 4));
    // -100 is FF FF FF 9C, as 0x100 - 100 = 156 = 0x9C; it comes twice because fail stays set for
    // the second request.
    EXPECT_EQ(replies, std::string("\xFF\xFF\xFF\x9C\xFF\xFF\xFF\x9C", 8));
    EXPECT_EQ(handler_.calls.size(), 2u);
    EXPECT_EQ(log_, (std::vector<std::string>{c.logged, c.logged}));
    EXPECT_EQ(replies_, (std::vector<std::optional<int32_t>>{-100, -100}));
    EXPECT_EQ(end_, End::kConnectionClosed);
  }
}

TEST_P(RequestCycleTest, FailureCarriesItsPanelTextAndTheSendPassword) {
  handler_.fail = [] {
    throw Exception(MessageBuilder().Own("fault: ").Panel("echo\r\n"));
  };
  Serve(SendSmsRequest("u", "secret", "s", "r", u"n") +
        DeliverStateRequest(3, 4));
  ASSERT_EQ(panel_spans_.size(), 2u);
  for (const std::vector<TextSpan>& spans : panel_spans_) {
    // Start and length within the message: "fault: " takes 7 bytes and "echo\r\n" takes 6.
    EXPECT_EQ(spans, (std::vector<TextSpan>{{7, 6}}));
  }
  // Only a send has a password to keep out of the log.
  EXPECT_EQ(passwords_,
            (std::vector<std::optional<std::string>>{"secret", std::nullopt}));
  // What the event log names: a socket pair has no IP peer.
  EXPECT_EQ(requests_, (std::vector<std::string>{
                           "SendSMS from local account u receiver r",
                           "GetDeliverState from local account  receiver "}));
}

// A request read after the stop began must not send an SMS whose reply the
// client would never get.
TEST_P(RequestCycleTest, ClosedGateEndsConnectionBeforeAnyHandlerCall) {
  ASSERT_TRUE(gate_->Close());
  for (const std::string& request :
       {SendSmsRequest("u", "p", "s", "r", u"n"), DeliverStateRequest(3, 4)}) {
    replies_.clear();
    // With the gate closed, BeginHandlerCall reports nullopt and throws, so the loop ends at the
    // first request. The second query is never read, which leaves one entry in replies_, not two.
    EXPECT_EQ(Serve(request + DeliverStateRequest(5, 6)), "");
    EXPECT_TRUE(handler_.calls.empty());
    EXPECT_EQ(end_, End::kConnectionClosed);
    // Read in full and never answered: counted apart from failures.
    EXPECT_EQ(replies_, std::vector<std::optional<int32_t>>{std::nullopt});
  }
  // Unknown commands call nothing and so are still consumed.
  EXPECT_EQ(Serve("\x03\x04"), "");
  EXPECT_EQ(end_, End::kConnectionClosed);
}

TEST_P(RequestCycleTest, GateClosedDuringCallAnswersItThenEnds) {
  const struct {
    std::string request;
    Call call;
    std::string reply;
  } cases[] = {
      {SendSmsRequest("u", "p", "s", "r", u"n"), Send("s", "u", "p", "r", "n"),
       ReplyBytes(0xFFFF)},
      {DeliverStateRequest(3, 4), Deliver(3, 4), ReplyBytes(-2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call.command);
    gate_ = std::make_unique<HandlerGate>();
    handler_.calls.clear();
    // Runs inside the handler call and returns normally, so the call still gives its usual reply.
    // Reply writes it, then EndHandlerCall returns false and the query behind it is not served.
    handler_.fail = [this] { gate_->Close(); };
    EXPECT_EQ(Serve(c.request + DeliverStateRequest(5, 6)), c.reply);
    EXPECT_EQ(handler_.calls, std::vector<Call>{c.call});
    EXPECT_EQ(end_, End::kClosedAfterCycle);
  }
}

// The context is the connection's: made at the first handler call, once,
// and told of each reply only when the client can read it.
TEST(RequestCycle, ContextIsMadeOnceAndReleasesAfterEachReply) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  UniqueFd client(fds[0]);
  UniqueFd server(fds[1]);
  RecordingHandler handler;
  handler.probe_fd = client.Get();
  // One cycle each: an unknown command, a query, a send. All of it is sent before serving starts
  // and is small enough for the socket buffer, so this test needs no second thread.
  const std::string input = "\x03" + DeliverStateRequest(1, 2) +
                            SendSmsRequest("u", "p", "s", "r", u"n");
  ASSERT_EQ(::send(client.Get(), input.data(), input.size(), 0),
            static_cast<ssize_t>(input.size()));
  Connection connection(server.Get());
  const LogFailure no_log = [](const RequestFailure&) {};
  ASSERT_TRUE(ServeRequestCycle(connection, handler, no_log));
  EXPECT_EQ(handler.contexts_made, 0);  // an ignored command needs none
  ASSERT_TRUE(ServeRequestCycle(connection, handler, no_log));
  ASSERT_TRUE(ServeRequestCycle(connection, handler, no_log));
  EXPECT_EQ(handler.contexts_made, 1);
  // An empty string here would mean that the context was told before the client could read the
  // reply.
  EXPECT_EQ(handler.received_at_release,
            (std::vector<std::string>{ReplyBytes(-2), ReplyBytes(0xFFFF)}));
}

// A log that could not be written ended the connection without a reply:
// the client is still told -100, and the connection goes on.
TEST_P(RequestCycleTest, FailingLogStillAnswersMinus100AndCarriesOn) {
  handler_.fail = [] { throw Exception("panel down"); };
  // Throws inside Guarded's log step, whose own catch drops it; if it got out, neither reply would
  // be written.
  log_failure_ = [](const RequestFailure&) {
    throw EInOutError("I/O error 112", 112);
  };
  EXPECT_EQ(Serve(DeliverStateRequest(3, 4) + DeliverStateRequest(5, 6)),
            ReplyBytes(-100) + ReplyBytes(-100));
  EXPECT_EQ(handler_.calls, (std::vector<Call>{Deliver(3, 4), Deliver(5, 6)}));
  EXPECT_EQ(end_, End::kConnectionClosed);
}

// Making the context was outside the guard: its failure ended the
// connection with neither reply nor entry.
TEST_P(RequestCycleTest, ContextThatCannotBeMadeFailsLikeAHandler) {
  const struct {
    const char* name;
    // 100 is more than the two requests use up, so both fail. With 1 the send fails and leaves the
    // count at 0, so for the query the context can be made and the answer is -2.
    int failures;  // of the context, before it can be made
    std::string replies;
    std::vector<Call> calls;
    std::vector<std::string> logged;
  } cases[] = {
      {"every time",
       100,
       ReplyBytes(-100) + ReplyBytes(-100),
       {},
       {"no transport 0", "no transport 0"}},
      {"once",
       1,
       ReplyBytes(-100) + ReplyBytes(-2),
       {Deliver(5, 6)},
       {"no transport 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new handler has no calls and no fail_context, whose captured counter from the previous
    // case no longer exists.
    handler_ = RecordingHandler();
    log_.clear();
    int failures = c.failures;
    handler_.fail_context = [&failures] {
      if (failures-- > 0) throw Exception("no transport");
    };
    EXPECT_EQ(Serve(SendSmsRequest("u", "p", "s", "r", u"n") +
                    DeliverStateRequest(5, 6)),
              c.replies);
    // The context is an argument of the handler call, so when making it throws, the handler itself
    // is never entered and records nothing.
    EXPECT_EQ(handler_.calls, c.calls);
    EXPECT_EQ(log_, c.logged);
    EXPECT_EQ(end_, End::kConnectionClosed);
  }
}

}  // namespace
}  // namespace vela::relay
