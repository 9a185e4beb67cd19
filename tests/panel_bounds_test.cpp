// What the service holds for the panel stays bounded however many clients
// come: a client connection between requests holds its own socket and
// nothing else, and the panel sees at most VELASMS_PANEL_MAX_EXCHANGES calls
// at once, the others waiting their turn within their own time budget.

#include <dirent.h>

#include <chrono>
#include <memory>
#include <regex>
#include <thread>
#include <vector>

#include "tests/panel_e2e_support.h"

namespace vela::testing {
namespace {

using namespace std::chrono_literals;

constexpr int32_t kDeliverReply = 77;

size_t OpenDescriptors(pid_t pid) {
  DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (dir == nullptr) return 0;
  size_t count = 0;
  while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
  ::closedir(dir);
  return count;
}

class PanelBounds : public PanelE2ETest {};

// With the description cache on, connections to the panel are kept, but in
// the pool, not in each client connection: far more idle clients than a
// few descriptors each would allow are all served.
TEST_F(PanelBounds, IdleClientConnectionsCostOneDescriptorEach) {
  constexpr rlim_t kOpenFiles = 256;
  ASSERT_NO_FATAL_FAILURE(
      StartService({{"VELASMS_WSDL_CACHE_SECONDS", "3600"}}, kOpenFiles));
  Panel().SetScript("sms_deliver integers 77");
  const size_t before = OpenDescriptors(service_.Pid());
  // The listener keeps relay::kDescriptorReserve free for the calls.
  const size_t idle_count = kOpenFiles - 64 - before - 12;
  std::vector<std::unique_ptr<RelayConnection>> idle;
  for (size_t i = 0; i < idle_count; ++i) {
    idle.push_back(std::make_unique<RelayConnection>(service_.Namespace()));
    ASSERT_EQ(idle.back()->Exchange(DeliverStateRequest(1, 1)), kDeliverReply)
        << "connection " << i + 1 << " of " << idle_count;
  }
  // The pooled transports, each a kept connection and libcurl's two: as
  // many as calls overlapped (a call may start before the last one's
  // transport is back, more often so on a busy machine), and none once they
  // have stayed idle for their keep time. Kept per client, they would
  // cost three descriptors a connection.
  EXPECT_TRUE(Eventually([&] {
    return OpenDescriptors(service_.Pid()) <= before + idle_count + 6;
  })) << OpenDescriptors(service_.Pid())
      << " open, " << before + idle_count << " for the idle connections";
  RelayConnection another(service_.Namespace());
  EXPECT_EQ(another.Exchange(DeliverStateRequest(1, 1)), kDeliverReply);
}

// Client connections fill the descriptor table up to the listener's
// reserve; then many of them ask at once. Each call needs three descriptors,
// more than are left for all of them together: the calls wait for one
// another instead of failing for want of descriptors.
TEST_F(PanelBounds, AtTheDescriptorLimitCallsWaitInsteadOfFailing) {
  constexpr rlim_t kOpenFiles = 256;
  ASSERT_NO_FATAL_FAILURE(StartService({}, kOpenFiles));
  Panel().SetScript("sms_deliver delay 300 integers 77");
  const size_t before = OpenDescriptors(service_.Pid());
  const size_t open = kOpenFiles - 64 - before - 2;
  std::vector<std::unique_ptr<RelayConnection>> connections;
  for (size_t i = 0; i < open; ++i) {
    connections.push_back(
        std::make_unique<RelayConnection>(service_.Namespace()));
  }
  ASSERT_TRUE(Eventually(
      [&] { return OpenDescriptors(service_.Pid()) >= before + open; }));
  constexpr size_t kAsking = 40;
  std::vector<std::optional<int32_t>> replies(kAsking);
  std::vector<std::thread> clients;
  for (size_t i = 0; i < kAsking; ++i) {
    clients.emplace_back([&replies, &connections, i] {
      replies[i] = connections[i]->Exchange(DeliverStateRequest(1, 1));
    });
  }
  for (std::thread& client : clients) client.join();
  for (const auto& reply : replies) EXPECT_EQ(reply, kDeliverReply);
}

// Six clients at once against a limit of two: the panel answers each call
// after 600 ms, so they are served in three turns, all of them.
TEST_F(PanelBounds, PanelSeesAtMostTheExchangeLimitAtOnce) {
  ASSERT_NO_FATAL_FAILURE(StartService({{"VELASMS_PANEL_MAX_EXCHANGES", "2"}}));
  Panel().SetScript("sms_deliver delay 600 integers 77");
  constexpr int kClients = 6;
  std::vector<std::optional<int32_t>> replies(kClients);
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::thread> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.emplace_back([this, &replies, i] {
      RelayConnection relay(service_.Namespace());
      replies[i] = relay.Exchange(DeliverStateRequest(1, 1));
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_GE(std::chrono::steady_clock::now() - started, 3 * 600ms);
  for (const auto& reply : replies) EXPECT_EQ(reply, kDeliverReply);
}

// A call whose budget runs out while it waits, or soon after its turn came,
// fails like any call that timed out: -100 and one entry.
TEST_F(PanelBounds, CallsPastTheirBudgetFailWithTheTimeOut) {
  ASSERT_NO_FATAL_FAILURE(StartService(
      {{"VELASMS_PANEL_MAX_EXCHANGES", "1"}, {"VELASMS_PANEL_TIMEOUT", "1"}}));
  Panel().SetScript("sms_deliver delay 3000 integers 77");
  std::optional<int32_t> replies[2];
  std::vector<std::thread> clients;
  for (auto& reply : replies) {
    clients.emplace_back([this, &reply] {
      RelayConnection relay(service_.Namespace());
      reply = relay.Exchange(DeliverStateRequest(1, 1));
    });
  }
  for (std::thread& client : clients) client.join();
  for (const auto& reply : replies) EXPECT_EQ(reply, kFailed);
  // Out of budget before its turn (for the description fetch, wrapped in
  // the load failure), or in an exchange soon after it.
  const std::regex timed_out(
      "(Unable to load WSDL File/Location: .*Error \\[)?"
      "(Timeout was reached|Operation timed out after [0-9]+ milliseconds "
      "with 0 bytes received|Connection timed out after [0-9]+ "
      "milliseconds) - URL:http://127\\.0\\.0\\.1:[0-9]+/.* 0");
  ASSERT_TRUE(Eventually([&] { return NewLogMessages().size() >= 2; }));
  const std::vector<std::string> messages = NewLogMessages();
  ASSERT_EQ(messages.size(), 2u);
  for (const std::string& message : messages) {
    EXPECT_TRUE(std::regex_match(message, timed_out)) << message;
  }
}

}  // namespace
}  // namespace vela::testing
