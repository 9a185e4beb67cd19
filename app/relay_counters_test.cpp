#include "app/relay_counters.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/untMain.h"
#include "base/unique_fd.h"
#include "log/daily_log.h"
#include "testing/relay_requests.h"
#include "testing/sockets.h"

namespace vela {
namespace {

// The counts follow the reply that reached the client: a failure that
// ended without one was counted as failed, though the client was told
// nothing.
TEST(RelayCounters, CountsRepliesAsTheClientSeesThem) {
  const struct {
    std::optional<int32_t> reply;
    uint64_t served, failed, without_reply;
  } cases[] = {
      {4464, 1, 0, 0}, {0, 1, 0, 0},     {-1, 1, 0, 0},
      {-100, 0, 1, 0}, {65535, 1, 0, 0}, {std::nullopt, 0, 0, 1},
  };
  for (const auto& c : cases) {
    RelayCounters counters;
    counters.CountReply(c.reply);
    EXPECT_EQ(counters.Served(), c.served) << c.reply.value_or(0);
    EXPECT_EQ(counters.Failed(), c.failed) << c.reply.value_or(0);
    EXPECT_EQ(counters.WithoutReply(), c.without_reply) << c.reply.value_or(0);
  }
}

TEST(RelayCounters, TextReadsAsTheStatusLineShowsIt) {
  EXPECT_EQ(RelayCountersText(120, 3, 4),
            "120 served, 3 failed, 4 connections open");
  EXPECT_EQ(RelayCountersText(0, 0, 0),
            "0 served, 0 failed, 0 connections open");
  EXPECT_EQ(RelayCountersText(120, 3, 4, 0),
            "120 served, 3 failed, 4 connections open");
  EXPECT_EQ(RelayCountersText(120, 3, 4, 2),
            "120 served, 3 failed, 4 connections open, 2 without a reply");
}

// Every request fails, as a panel that is down makes it.
class FailingHandlers final : public relay::RequestHandler {
 public:
  uint16_t SendSMS(relay::ConnectionContext&, std::string_view,
                   std::string_view, std::string_view, std::string_view,
                   std::string_view) override {
    throw std::runtime_error("panel down");
  }
  int32_t GetDeliverState(relay::ConnectionContext&, uint16_t,
                          int32_t) override {
    throw std::runtime_error("panel down");
  }
};

// The service counts what its clients got: a failure whose entry could not
// be written is still a -100 (and a lost entry), a request whose reply
// could not be written is counted apart.
TEST(RelayCounters, ServiceCountsLostEntriesAndUnansweredRequests) {
  const std::string folder =
      ::testing::TempDir() + "vela_counters_" + std::to_string(::getpid());
  std::filesystem::create_directories(folder);
  // A plain file where the Log folder would be: no entry can be written.
  std::ofstream(folder + "/Log") << "in the way";
  FailingHandlers handlers;
  THeronSMSService service(DailyLog(folder + "/"), handlers);
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
  UniqueFd client(fds[0]);
  UniqueFd server(fds[1]);
  relay::Connection connection(server.Get());
  const std::string request = testing::DeliverStateRequest(1, 2);
  ASSERT_TRUE(testing::SendAll(client.Get(), request + request));
  EXPECT_TRUE(service.IdTCPServer1Execute(connection));
  EXPECT_EQ(testing::ReadUpTo(client.Get(), 4), testing::ReplyBytes(-100));
  // The second request is read, but its client is gone before the reply.
  client.Reset();
  EXPECT_THROW(service.IdTCPServer1Execute(connection),
               relay::ConnectionClosed);
  const RelayCounters& counters = service.Counters();
  EXPECT_EQ(counters.Served(), 0u);
  EXPECT_EQ(counters.Failed(), 1u);
  EXPECT_EQ(counters.WithoutReply(), 1u);
  EXPECT_EQ(counters.LostLogEntries(), 2u);
  EXPECT_EQ(service.StatusDetail(),
            "0 served, 1 failed, 0 connections open, 1 without a reply");
  std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace vela
