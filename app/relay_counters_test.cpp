#include "app/relay_counters.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/untMain.h"
#include "base/unique_fd.h"
#include "log/daily_log.h"
#include "metrics/service_metrics.h"
#include "testing/relay_requests.h"
#include "testing/sockets.h"

namespace vela::app {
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
    counters.CountReply(metrics::Command::kDeliver, c.reply);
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
  THeronSMSService service(log::DailyLog(folder + "/"), handlers);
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
  // The status line names the lost entry first.
  EXPECT_EQ(service.StatusDetail(),
            "0 served, 1 failed, 0 connections open, 1 without a reply; last "
            "failure 0 s ago: The daily log cannot be written: panel down");
  const metrics::RelaySnapshot s = counters.Snapshot();
  // Both requests failed, and neither entry could be written.
  EXPECT_EQ(s.failures[static_cast<size_t>(metrics::Stage::kLog)], 2u);
  EXPECT_EQ(s.log_write_failures, 2u);
  EXPECT_EQ(s.without_reply, 1u);
  std::filesystem::remove_all(folder);
}

TEST(RelayCounters, CountsByCommandWithTheTimeOfTheLastOfEach) {
  RelayCounters counters;
  counters.CountReply(metrics::Command::kSend, 5);
  counters.CountReply(metrics::Command::kSend, 7);
  counters.CountReply(metrics::Command::kDeliver, -100);
  counters.CountReply(metrics::Command::kSend, -100);
  counters.CountReply(metrics::Command::kSend, std::nullopt);
  const metrics::RelaySnapshot s = counters.Snapshot();
  using Counts = std::array<uint64_t, 2>;
  EXPECT_EQ(s.requests[0], (Counts{2, 1}));  // send: served, failed
  EXPECT_EQ(s.requests[1], (Counts{0, 1}));  // deliver
  EXPECT_EQ(counters.Served(), 2u);
  EXPECT_EQ(counters.Failed(), 2u);
  EXPECT_EQ(counters.WithoutReply(), 1u);
  const double now = metrics::UnixSeconds(std::chrono::system_clock::now());
  EXPECT_NEAR(s.last_success, now, 60);
  EXPECT_GE(s.last_failure, s.last_success);
}

TEST(RelayCounters, KeepsTheLastFailureAndCountsItsStage) {
  RelayCounters counting;
  EXPECT_FALSE(counting.LastFailure());
  counting.CountFailure(metrics::Stage::kTimeout, "first");
  counting.CountFailure(metrics::Stage::kTimeout, "second");
  counting.CountFailure(metrics::Stage::kLog, "disk full");
  counting.CountLostLogEntry();
  const std::optional<SeenFailure> last = counting.LastFailure();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->message, "disk full");
  EXPECT_LT(last->age, std::chrono::seconds(60));
  const metrics::RelaySnapshot s = counting.Snapshot();
  EXPECT_EQ(s.failures[static_cast<size_t>(metrics::Stage::kTimeout)], 2u);
  EXPECT_EQ(s.failures[static_cast<size_t>(metrics::Stage::kLog)], 1u);
  EXPECT_EQ(s.log_write_failures, 1u);
}

TEST(RelayCounters, StatusNamesAFailureOfTheLastTenMinutes) {
  using std::chrono::seconds;
  const std::string counters = "120 served, 3 failed, 4 connections open";
  const struct {
    std::optional<SeenFailure> last;
    std::string detail;
  } cases[] = {
      {std::nullopt, counters},
      {SeenFailure{seconds(12), "Timeout was reached 0"},
       counters + "; last failure 12 s ago: Timeout was reached 0"},
      {SeenFailure{std::chrono::milliseconds(999), "x"},
       counters + "; last failure 0 s ago: x"},
      {SeenFailure{seconds(599), "x"},
       counters + "; last failure 599 s ago: x"},
      {SeenFailure{seconds(600), "x"}, counters},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatusDetailText(120, 3, 4, 0, c.last), c.detail);
  }
  EXPECT_EQ(StatusDetailText(120, 3, 4, 2, SeenFailure{seconds(1), "x"}),
            counters + ", 2 without a reply; last failure 1 s ago: x");
}

std::string Repeat(std::string_view text, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i) repeated += text;
  return repeated;
}

TEST(RelayCounters, StatusShowsTheMessagesStartOnOneLine) {
  const std::string a80(80, 'a');
  const struct {
    std::string message;
    std::string shown;
  } cases[] = {
      {a80 + "b", a80},
      {"line\r\nbreak\tand \x01 \x7F", "line\\r\\nbreak\\tand \\x01 \\x7F"},
      // Escaped text the log already wrote stays as it is.
      {"quoted \\n", "quoted \\n"},
      // Characters, not bytes: of 81 two-byte letters, 80 are shown whole.
      {Repeat("\xD8\xA8", 81), Repeat("\xD8\xA8", 80)},
      {"bad \xFF byte", "bad \\xFF byte"},
      {"cut \xD8", "cut \\xD8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeForStatus(c.message, 80), c.shown) << c.message;
  }
  EXPECT_EQ(EscapeForStatus("\xFF\xFE\xFD", 2), "\\xFF\\xFE");
}

}  // namespace
}  // namespace vela::app
