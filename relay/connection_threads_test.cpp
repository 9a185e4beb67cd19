#include "relay/connection_threads.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "testing/eventually.h"
#include "testing/process_state.h"
#include "testing/sockets.h"

namespace vela::relay {
namespace {

using vela::testing::Eventually;
using vela::testing::ReadUpTo;
using vela::testing::WaitForPeerClose;

// Answers each line with itself, as a handler call between the gates.
bool EchoLine(Connection& connection) {
  const std::string line = connection.ReadLine() + "\n";
  if (!connection.BeginHandlerCall()) return false;
  connection.Write(
      {reinterpret_cast<const uint8_t*>(line.data()), line.size()});
  return connection.EndHandlerCall();
}

// Starts a connection on THREADS and returns the client's end of it.
UniqueFd StartPair(ConnectionThreads& threads) {
  int ends[2];
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends), 0);
  threads.Start(UniqueFd(ends[1]));
  return UniqueFd(ends[0]);
}

// Sends LINE and expects it back.
void ExpectEcho(const UniqueFd& client, const std::string& line) {
  ASSERT_TRUE(vela::testing::SendAll(client.Get(), line + "\n"));
  EXPECT_EQ(ReadUpTo(client.Get(), line.size() + 1), line + "\n");
}

TEST(ConnectionThreads, ServesEachConnectionUntilItEndsAndStopsTheRest) {
  ConnectionThreads threads(&EchoLine);
  // A client stalled inside a line holds only its own thread.
  UniqueFd stalled = StartPair(threads);
  ASSERT_TRUE(vela::testing::SendAll(stalled.Get(), "half a"));
  std::vector<UniqueFd> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(StartPair(threads));
    ExpectEcho(clients.back(), "line " + std::to_string(i));
  }
  EXPECT_EQ(threads.Count(), 4u);
  // A connection its client ends goes, and its thread is joined by the next
  // one to end or by the stop.
  clients.front().Reset();
  EXPECT_TRUE(Eventually([&] { return threads.Count() == 3; }));
  clients.erase(clients.begin());
  ExpectEcho(clients.back(), "still served");
  threads.StopAll();
  EXPECT_EQ(threads.Count(), 0u);
  EXPECT_TRUE(WaitForPeerClose(stalled.Get()));
  for (const UniqueFd& client : clients) {
    EXPECT_TRUE(WaitForPeerClose(client.Get()));
  }
  // And it serves again after a stop, on stacks taken afresh.
  UniqueFd again = StartPair(threads);
  ExpectEcho(again, "again");
  EXPECT_EQ(threads.Started(), 5u);
}

// Its owner need not stop it first: the stacks go only once no connection
// thread runs on them.
TEST(ConnectionThreads, DestructionEndsTheConnectionsStillServed) {
  vela::testing::StartSanitizerHelpers();
  const size_t threads_before = vela::testing::ThreadCount();
  std::vector<UniqueFd> clients;
  {
    ConnectionThreads threads(&EchoLine);
    for (int i = 0; i < 4; ++i) {
      clients.push_back(StartPair(threads));
      ExpectEcho(clients.back(), "line");
    }
    // One ended before, its thread not joined yet.
    clients.front().Reset();
    ASSERT_TRUE(Eventually([&] { return threads.Count() == 3; }));
  }
  EXPECT_TRUE(Eventually(
      [&] { return vela::testing::ThreadCount() <= threads_before; }));
  for (size_t i = 1; i < clients.size(); ++i) {
    EXPECT_TRUE(WaitForPeerClose(clients[i].Get()));
  }
}

}  // namespace
}  // namespace vela::relay
