/*
 * Runs a real Listener and connects to it over loopback. Accepted stores each connection on a
 * listener thread, under a mutex, while the test thread polls its count, because a client's
 * connect can succeed before the listener has handed the connection on. Comparing OpenSockets
 * before and after shows whether stopping or destruction gave the sockets back.
 */
#include "relay/listener.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <mutex>
#include <string>
#include <vector>

#include "base/unique_fd.h"
#include "testing/eventually.h"
#include "testing/process_state.h"
#include "testing/sockets.h"

namespace vela::relay {
namespace {

using vela::testing::ConnectToLoopback;
using vela::testing::Eventually;
using vela::testing::OpenSockets;

// Keeps the connections a listener hands on; any thread.
class Accepted {
 public:
  Listener::AcceptedHandler Handler() {
    return [this](UniqueFd connection) {
      std::lock_guard lock(mutex_);
      connections_.push_back(std::move(connection));
    };
  }
  size_t Count() {
    std::lock_guard lock(mutex_);
    return connections_.size();
  }
  // The text the Ith connection's client sent, once it has.
  std::string Received(size_t i) {
    std::lock_guard lock(mutex_);
    return vela::testing::ReadUpTo(connections_.at(i).Get(), 1);
  }
  void Clear() {
    std::lock_guard lock(mutex_);
    connections_.clear();
  }

 private:
  std::mutex mutex_;  // guards connections_
  std::vector<UniqueFd> connections_;
};

TEST(Listener, HandsOnEachConnectionAndNoneOnceStopped) {
  const auto sockets_before = OpenSockets();
  // Declared before the listener and so destroyed after it: the handler points into this object,
  // and the listener is still running when the test ends.
  Accepted accepted;
  Listener listener(accepted.Handler());
  listener.Start();
  const uint16_t port = listener.BoundPort();
  ASSERT_NE(port, 0);
  std::vector<int> families = {AF_INET};
  if (vela::testing::HasIpv6Loopback()) families.push_back(AF_INET6);
  std::vector<UniqueFd> clients;
  for (const int family : families) {
    clients.push_back(ConnectToLoopback(family, port));
    ASSERT_TRUE(clients.back().Valid()) << family << ": " << errno;
    // One at a time, so that the Ith one handed on is the Ith client's.
    const std::string mark(1, static_cast<char>('a' + clients.size()));
    // The client is already in the list, so the first mark is "b" and the second "c"; Received
    // then shows whose connection was handed on.
    ASSERT_TRUE(vela::testing::SendAll(clients.back().Get(), mark));
    ASSERT_TRUE(Eventually([&] { return accepted.Count() == clients.size(); }));
    EXPECT_EQ(accepted.Received(clients.size() - 1), mark) << family;
  }
  listener.Stop();
  for (const int family : families) {
    const bool connected = ConnectToLoopback(family, port).Valid();
    // Saved at once, since the expectations below may change errno.
    const int error = errno;
    EXPECT_FALSE(connected) << family;
    EXPECT_EQ(error, ECONNREFUSED) << family;
  }
  EXPECT_EQ(accepted.Count(), families.size());
  // The test itself still holds both ends of each connection, one in clients and one in accepted,
  // so both go before the comparison.
  clients.clear();
  accepted.Clear();
  EXPECT_EQ(OpenSockets(), sockets_before);
  // And it listens again.
  listener.Start();
  UniqueFd client = ConnectToLoopback(AF_INET, listener.BoundPort());
  EXPECT_TRUE(Eventually([&] { return accepted.Count() == 1; }));
}

TEST(Listener, DestructionWhileListeningLeavesNothingBehind) {
  vela::testing::StartSanitizerHelpers();
  const auto sockets_before = OpenSockets();
  const size_t threads_before = vela::testing::ThreadCount();
  Accepted accepted;
  uint16_t port = 0;
  {
    Listener listener(accepted.Handler());
    listener.Start();
    // Kept outside the block, whose end destroys the listener without a Stop call.
    port = listener.BoundPort();
  }
  EXPECT_TRUE(Eventually(
      [&] { return vela::testing::ThreadCount() <= threads_before; }));
  EXPECT_EQ(OpenSockets(), sockets_before);
  EXPECT_FALSE(ConnectToLoopback(AF_INET, port).Valid());
}

}  // namespace
}  // namespace vela::relay
