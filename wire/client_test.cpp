#include "wire/client.h"

#include <gtest/gtest.h>

#include <atomic>

#include "testing/eventually.h"
#include "testing/fake_relay.h"
#include "testing/sockets.h"

namespace vela::wire {
namespace {

using testing::FakeRelay;

const SendSmsRequest kSend{"user", "secret", "3000123", "09120000000",
                           u"سلام Hi"};

// Answers a send with 4464 and a delivery query with its smsid, or
// kFailedReply for smsid 100.
std::optional<int32_t> Answer(const Request& request) {
  if (const auto* deliver = std::get_if<DeliverStateRequest>(&request)) {
    return deliver->smsid == 100 ? kFailedReply : deliver->smsid;
  }
  return 4464;
}

TEST(RelayClient, SendsRequestsOnOneConnectionAndReturnsTheReplies) {
  FakeRelay relay(Answer);
  RelayClient client("127.0.0.1", relay.Port());
  EXPECT_EQ(client.Send(kSend), 4464);
  EXPECT_EQ(client.Send(DeliverStateRequest{7, 1}), 7);
  EXPECT_EQ(client.Send(DeliverStateRequest{100, -1}), kFailedReply);
  EXPECT_EQ(relay.Requests(),
            (std::vector<Request>{kSend, DeliverStateRequest{7, 1},
                                  DeliverStateRequest{100, -1}}));
  EXPECT_EQ(relay.Connections(), 1u);
}

TEST(RelayClient, ReconnectsOnceWhenTheIdleConnectionWasClosed) {
  FakeRelay relay(Answer);
  RelayClient client("127.0.0.1", relay.Port());
  EXPECT_EQ(client.Send(DeliverStateRequest{1, 1}), 1);
  relay.CloseConnections();
  EXPECT_EQ(client.Send(DeliverStateRequest{2, 1}), 2);
  EXPECT_EQ(relay.Connections(), 2u);
  EXPECT_EQ(relay.Requests().size(), 2u) << "nothing was sent twice";
}

TEST(RelayClient, AConnectionClosedAfterTheRequestIsNoReplyAndNotResent) {
  FakeRelay relay([](const Request&) { return std::nullopt; });
  RelayClient client("127.0.0.1", relay.Port());
  EXPECT_THROW(client.Send(kSend), NoReplyError);
  EXPECT_EQ(relay.Requests().size(), 1u);
  EXPECT_EQ(relay.Connections(), 1u);
}

TEST(RelayClient, RefusedConnectionIsAConnectError) {
  uint16_t port = 0;
  {
    FakeRelay gone(Answer);
    port = gone.Port();
  }
  RelayClient client("127.0.0.1", port);
  try {
    client.Send(DeliverStateRequest{1, 1});
    ADD_FAILURE() << "no failure";
  } catch (const ConnectError& e) {
    EXPECT_EQ(std::string(e.what()),
              "Cannot connect to 127.0.0.1:" + std::to_string(port) +
                  ": Connection refused");
  }
}

// A relay that holds each request until released: its reply comes late.
class HeldRelay {
 public:
  HeldRelay()
      : relay_([this](const Request&) -> std::optional<int32_t> {
          testing::Eventually([this] { return released_.load(); });
          return 1;
        }) {}
  ~HeldRelay() { released_ = true; }
  uint16_t Port() const { return relay_.Port(); }
  size_t Requests() const { return relay_.Requests().size(); }

 private:
  std::atomic<bool> released_{false};
  FakeRelay relay_;
};

// Without a time-out a reply that never comes, or a connection that a
// firewall swallows, held the caller for ever.
TEST(RelayClient, TheTimeOutEndsAWaitForTheReplyOrTheConnection) {
  using std::chrono::milliseconds;
  HeldRelay held;
  RelayClient late("127.0.0.1", held.Port(), milliseconds(300));
  const auto start = std::chrono::steady_clock::now();
  try {
    late.Send(DeliverStateRequest{1, 1});
    ADD_FAILURE() << "a reply";
  } catch (const NoReplyError& e) {
    EXPECT_STREQ(e.what(), "No reply from the service within 300 ms");
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, milliseconds(300));
  EXPECT_TRUE(testing::Eventually([&] { return held.Requests() == 1; }));

  testing::UnansweredPort swallowed;
  RelayClient blocked("127.0.0.1", swallowed.Port(), std::chrono::seconds(1));
  try {
    blocked.Send(kSend);
    ADD_FAILURE() << "connected";
  } catch (const ConnectError& e) {
    EXPECT_EQ(std::string(e.what()), "Cannot connect to 127.0.0.1:" +
                                         std::to_string(swallowed.Port()) +
                                         ": no connection within 1 s");
  }

  FakeRelay prompt(Answer);
  RelayClient in_time("127.0.0.1", prompt.Port(), milliseconds(300));
  EXPECT_EQ(in_time.Send(DeliverStateRequest{7, 1}), 7);
  EXPECT_EQ(in_time.Send(DeliverStateRequest{8, 1}), 8) << "each its own";
}

TEST(RelayClient, ARequestTheProtocolCannotCarryIsRefusedBeforeConnecting) {
  FakeRelay relay(Answer);
  RelayClient client("127.0.0.1", relay.Port());
  SendSmsRequest too_long = kSend;
  too_long.note.assign(kMaxNoteLength + 1, u'a');
  EXPECT_THROW(client.Send(too_long), WireError);
  SendSmsRequest broken_line = kSend;
  broken_line.username = "user\nname";
  EXPECT_THROW(client.Send(broken_line), WireError);
  EXPECT_EQ(relay.Connections(), 0u);
}

}  // namespace
}  // namespace vela::wire
