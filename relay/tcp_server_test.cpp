#include "relay/tcp_server.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "relay/request_cycle.h"
#include "testing/eventually.h"
#include "testing/process_state.h"
#include "testing/relay_requests.h"
#include "testing/sockets.h"

namespace vela::relay {
namespace {

using vela::testing::DeliverStateRequest;
using vela::testing::Eventually;
using vela::testing::HasIpv6Loopback;
using vela::testing::OpenSockets;
using vela::testing::ReadUpTo;
using vela::testing::ReplyBytes;
using vela::testing::StartSanitizerHelpers;
using vela::testing::ThreadCount;
using vela::testing::WaitForPeerClose;

// Answers a delivery query with smsid + dargah; thread-safe.
class SumHandler : public RequestHandler {
 public:
  uint16_t SendSMS(ConnectionContext&, std::string_view, std::string_view,
                   std::string_view, std::string_view,
                   std::string_view note) override {
    return static_cast<uint16_t>(note.size());
  }
  int32_t GetDeliverState(ConnectionContext&, uint16_t smsid,
                          int32_t dargah) override {
    return smsid + dargah;
  }
};

TcpServer::ExecuteHandler CycleWith(RequestHandler& handler) {
  return [&handler](Connection& connection) {
    return ServeRequestCycle(connection, handler, [](const RequestFailure&) {});
  };
}

UniqueFd Connect(int family, uint16_t port) {
  UniqueFd fd = vela::testing::ConnectToLoopback(family, port);
  EXPECT_TRUE(fd.Valid()) << "connect: " << errno;
  return fd;
}

void SendAll(int fd, std::string_view bytes) {
  ASSERT_TRUE(vela::testing::SendAll(fd, bytes));
}

TEST(TcpServer, ServesIpv4AndIpv6OnTheirOwnConnections) {
  SumHandler handler;
  TcpServer server(CycleWith(handler));
  server.SetDefaultPort(0);
  server.SetActive(true);
  ASSERT_TRUE(server.Active());
  ASSERT_NE(server.BoundPort(), 0);
  // A client stalled inside a request holds only its own connection.
  UniqueFd stalled = Connect(AF_INET, server.BoundPort());
  SendAll(stalled.Get(), "\x01user\r\npass");
  UniqueFd v4 = Connect(AF_INET, server.BoundPort());
  SendAll(v4.Get(), DeliverStateRequest(40, 2));
  EXPECT_EQ(ReadUpTo(v4.Get(), 4), ReplyBytes(42));
  if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  UniqueFd v6 = Connect(AF_INET6, server.BoundPort());
  SendAll(v6.Get(), DeliverStateRequest(60, 6));
  EXPECT_EQ(ReadUpTo(v6.Get(), 4), ReplyBytes(66));
}

TEST(TcpServer, CountsTheConnectionsItServedAfterTheyEnd) {
  SumHandler handler;
  TcpServer server(CycleWith(handler));
  server.SetDefaultPort(0);
  server.SetActive(true);
  EXPECT_EQ(server.ConnectionsServed(), 0u);
  for (int i = 0; i < 2; ++i) {
    UniqueFd client = Connect(AF_INET, server.BoundPort());
    SendAll(client.Get(), DeliverStateRequest(1, 1));
    EXPECT_EQ(ReadUpTo(client.Get(), 4), ReplyBytes(2));
  }
  ASSERT_TRUE(Eventually([&] { return server.ConnectionCount() == 0; }));
  EXPECT_EQ(server.ConnectionsServed(), 2u);
}

TEST(TcpServer, RepliesToRequestsSentBeforeClientHalfClose) {
  SumHandler handler;
  TcpServer server(CycleWith(handler));
  server.SetActive(true);
  UniqueFd client = Connect(AF_INET, server.BoundPort());
  SendAll(client.Get(), DeliverStateRequest(1, 1) + DeliverStateRequest(2, 2));
  ::shutdown(client.Get(), SHUT_WR);
  EXPECT_EQ(ReadUpTo(client.Get(), 9), ReplyBytes(2) + ReplyBytes(4));
}

TEST(TcpServer, BindFailureWhenPortTakenLeavesNothingOpen) {
  SumHandler handler;
  TcpServer first(CycleWith(handler));
  first.SetActive(true);
  const auto before = OpenSockets();
  TcpServer second(CycleWith(handler));
  second.SetDefaultPort(first.BoundPort());
  try {
    second.SetActive(true);
    ADD_FAILURE() << "bound a port that is in use";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(),
                 "Could not bind socket. Address and port are already in use.");
  }
  EXPECT_FALSE(second.Active());
  EXPECT_EQ(OpenSockets(), before);
  UniqueFd client = Connect(AF_INET, first.BoundPort());
  SendAll(client.Get(), DeliverStateRequest(1, 2));
  EXPECT_EQ(ReadUpTo(client.Get(), 4), ReplyBytes(3));
}

// The queue length of every listening socket of this process on `port`.
std::vector<uint32_t> ListenQueueLengths(uint16_t port) {
  std::vector<uint32_t> lengths;
  for (const auto& [fd, name] : OpenSockets()) {
    int listening = 0;
    socklen_t size = sizeof listening;
    sockaddr_storage address{};
    socklen_t length = sizeof address;
    tcp_info info{};
    socklen_t info_size = sizeof info;
    if (::getsockopt(fd, SOL_SOCKET, SO_ACCEPTCONN, &listening, &size) != 0 ||
        listening == 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) !=
            0 ||
        ntohs(reinterpret_cast<sockaddr_in&>(address).sin_port) != port ||
        ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &info_size) != 0) {
      continue;
    }
    // For a listening socket the kernel reports its queue length here.
    lengths.push_back(info.tcpi_sacked);
  }
  return lengths;
}

// A queue of 15 refused most of a burst of 10,000 clients.
TEST(TcpServer, ListensWithTheLongestQueueTheSystemAllows) {
  uint32_t system_max = SOMAXCONN;
  std::ifstream("/proc/sys/net/core/somaxconn") >> system_max;
  SumHandler handler;
  TcpServer server(CycleWith(handler));
  server.SetActive(true);
  const std::vector<uint32_t> lengths = ListenQueueLengths(server.BoundPort());
  ASSERT_EQ(lengths.size(), HasIpv6Loopback() ? 2u : 1u);
  for (uint32_t length : lengths) {
    EXPECT_EQ(length, std::min<uint32_t>(SOMAXCONN, system_max));
  }
}

// Connects `count` clients (every third over IPv6 where it exists), each
// served once and then idle, every second one stalled inside a request.
std::vector<UniqueFd> ConnectIdleClients(uint16_t port, int count) {
  const bool ipv6 = HasIpv6Loopback();
  std::vector<UniqueFd> clients;
  for (int i = 0; i < count; ++i) {
    clients.push_back(Connect(ipv6 && i % 3 == 2 ? AF_INET6 : AF_INET, port));
    SendAll(clients.back().Get(),
            DeliverStateRequest(static_cast<uint16_t>(i), 0));
    EXPECT_EQ(ReadUpTo(clients.back().Get(), 4), ReplyBytes(i));
    if (i % 2 == 1) SendAll(clients.back().Get(), "\x01half a line");
  }
  return clients;
}

TEST(TcpServer, DeactivationClosesIdleConnectionsAndLeavesNothingBehind) {
  StartSanitizerHelpers();
  const auto sockets_before = OpenSockets();
  const size_t threads_before = ThreadCount();
  SumHandler handler;
  TcpServer server(CycleWith(handler));
  server.SetActive(true);
  std::vector<UniqueFd> clients = ConnectIdleClients(server.BoundPort(), 60);
  server.SetActive(false);
  EXPECT_FALSE(server.Active());
  EXPECT_TRUE(Eventually([&] { return ThreadCount() <= threads_before; }));
  for (const UniqueFd& client : clients)
    EXPECT_TRUE(WaitForPeerClose(client.Get()));
  clients.clear();
  EXPECT_EQ(OpenSockets(), sockets_before);
  // And the listener can start again.
  server.SetActive(true);
  UniqueFd client = Connect(AF_INET, server.BoundPort());
  SendAll(client.Get(), DeliverStateRequest(5, 5));
  EXPECT_EQ(ReadUpTo(client.Get(), 4), ReplyBytes(10));
}

// The beats come from the listener threads themselves, idle or not, and end
// with them.
TEST(TcpServer, ListenerThreadsBeatTheHeartbeatUntilDeactivated) {
  SumHandler handler;
  TcpServer server(CycleWith(handler));
  std::atomic<int> beats{0};
  server.SetHeartbeat(std::chrono::milliseconds(40), [&beats] { ++beats; });
  server.SetActive(true);
  EXPECT_TRUE(Eventually([&] { return beats >= 3; })) << "idle: " << beats;
  UniqueFd client = Connect(AF_INET, server.BoundPort());
  SendAll(client.Get(), DeliverStateRequest(5, 5));
  EXPECT_EQ(ReadUpTo(client.Get(), 4), ReplyBytes(10));
  const int serving = beats;
  EXPECT_TRUE(Eventually([&] { return beats >= serving + 3; }))
      << "with a connection open";
  server.SetActive(false);
  const int stopped = beats;
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_EQ(beats, stopped) << "a deactivated listener is not alive";
  server.SetActive(true);
  EXPECT_TRUE(Eventually([&] { return beats >= stopped + 3; }))
      << "active again";
}

TEST(TcpServer, DestructionWhileActiveLeavesNothingBehind) {
  StartSanitizerHelpers();
  const auto sockets_before = OpenSockets();
  const size_t threads_before = ThreadCount();
  std::vector<UniqueFd> clients;
  {
    SumHandler handler;
    TcpServer server(CycleWith(handler));
    server.SetActive(true);
    clients = ConnectIdleClients(server.BoundPort(), 6);
  }
  EXPECT_TRUE(Eventually([&] { return ThreadCount() <= threads_before; }));
  for (const UniqueFd& client : clients)
    EXPECT_TRUE(WaitForPeerClose(client.Get()));
  clients.clear();
  EXPECT_EQ(OpenSockets(), sockets_before);
}

// A restart must not fail while the old connections' sockets linger in
// TIME_WAIT on the port.
TEST(TcpServer, ReactivatesOnTheSamePortAfterClosingConnections) {
  SumHandler handler;
  TcpServer server(CycleWith(handler));
  server.SetActive(true);
  const uint16_t port = server.BoundPort();
  {
    UniqueFd client = Connect(AF_INET, port);
    SendAll(client.Get(), DeliverStateRequest(1, 1));
    EXPECT_EQ(ReadUpTo(client.Get(), 4), ReplyBytes(2));
    server.SetActive(false);
    EXPECT_TRUE(WaitForPeerClose(client.Get()));
  }
  server.SetDefaultPort(port);
  server.SetActive(true);
  EXPECT_EQ(server.BoundPort(), port);
  UniqueFd client = Connect(AF_INET, port);
  SendAll(client.Get(), DeliverStateRequest(2, 2));
  EXPECT_EQ(ReadUpTo(client.Get(), 4), ReplyBytes(4));
}

int LowestFreeDescriptor() {
  const int fd = ::fcntl(0, F_DUPFD_CLOEXEC, 0);
  ::close(fd);
  return fd;
}

UniqueFd OpenDevNull() {
  return UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC));
}

// Lowers the soft limit of open files for its lifetime.
class LoweredFileLimit {
 public:
  explicit LoweredFileLimit(rlim_t soft) {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = soft;
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  }
  ~LoweredFileLimit() { ::setrlimit(RLIMIT_NOFILE, &saved_); }

 private:
  rlimit saved_{};
};

// With 20,000 connections open the table was full, and the stop failed
// because its log entry could not be written.
TEST(TcpServer, PausesAcceptingAtTheDescriptorReserveAndStopsWhenFull) {
  SumHandler handler;
  TcpServer server(CycleWith(handler));
  server.SetActive(true);
  // Fills the holes below the highest open descriptor, so that from here on
  // numbers are handed out in order.
  std::vector<UniqueFd> filler;
  const int highest = OpenSockets().rbegin()->first;
  while (LowestFreeDescriptor() < highest) filler.push_back(OpenDevNull());
  // A client costs two descriptors, its own and the accepted one.
  constexpr int kServed = 4;
  const LoweredFileLimit limit(LowestFreeDescriptor() + 2 * kServed + 1 +
                               kDescriptorReserve);
  std::vector<UniqueFd> clients;
  for (int i = 0; i < kServed; ++i) {
    clients.push_back(Connect(AF_INET, server.BoundPort()));
    SendAll(clients.back().Get(),
            DeliverStateRequest(static_cast<uint16_t>(i), 0));
    EXPECT_EQ(ReadUpTo(clients.back().Get(), 4), ReplyBytes(i));
  }
  // The next one waits in the queue while those open are still served.
  UniqueFd waiting = Connect(AF_INET, server.BoundPort());
  SendAll(waiting.Get(), DeliverStateRequest(9, 9));
  pollfd readable{waiting.Get(), POLLIN, 0};
  EXPECT_EQ(::poll(&readable, 1, 300), 0);
  SendAll(clients.back().Get(), DeliverStateRequest(5, 5));
  EXPECT_EQ(ReadUpTo(clients.back().Get(), 4), ReplyBytes(10));
  // An ended connection makes room.
  clients.front().Reset();
  EXPECT_EQ(ReadUpTo(waiting.Get(), 4), ReplyBytes(18));
  // The ended connection's own socket closes on its thread, maybe after the
  // waiting one was let in: a descriptor freed after the filling below would
  // make the table look not full.
  ASSERT_TRUE(Eventually([&] { return server.ConnectionCount() == kServed; }));
  // With every descriptor taken, the spare one still carries a log entry,
  // and is taken back after it, each time.
  for (UniqueFd fd = OpenDevNull(); fd.Valid(); fd = OpenDevNull()) {
    filler.push_back(std::move(fd));
  }
  for (int entry = 0; entry < 2; ++entry) {
    bool opened = false;
    server.WithSpareDescriptor([&] { opened = OpenDevNull().Valid(); });
    EXPECT_TRUE(opened) << entry;
    EXPECT_FALSE(OpenDevNull().Valid()) << entry;
  }
  // The stop needs no descriptor, but the sanitizers' checks of the ending
  // listener threads do.
  filler.clear();
  server.SetActive(false);
  EXPECT_TRUE(WaitForPeerClose(waiting.Get()));
  for (size_t i = 1; i < clients.size(); ++i) {
    EXPECT_TRUE(WaitForPeerClose(clients[i].Get()));
  }
}

// Holds the delivery query for smsid 1 until released; counts every call.
class SlowHandler : public SumHandler {
 public:
  int32_t GetDeliverState(ConnectionContext&, uint16_t smsid,
                          int32_t dargah) override {
    ++calls;
    if (smsid == 1) {
      entered.set_value();
      release.wait();
      finished = true;
    }
    return smsid + dargah;
  }

  std::atomic<int> calls{0};
  std::promise<void> entered;
  std::shared_future<void> release;
  std::atomic<bool> finished{false};
};

// A stop with requests in flight closed every connection without its
// reply, although the SMS had gone out: the client would send it again.
TEST(TcpServer, StopAnswersTheRequestInItsHandlerAndStartsNoOther) {
  SlowHandler handler;
  std::promise<void> release;
  handler.release = release.get_future().share();
  TcpServer server(CycleWith(handler));
  server.SetActive(true);
  UniqueFd idle = Connect(AF_INET, server.BoundPort());
  SendAll(idle.Get(), DeliverStateRequest(3, 4));
  EXPECT_EQ(ReadUpTo(idle.Get(), 4), ReplyBytes(7));
  // The second request waits behind the first, unread.
  UniqueFd busy = Connect(AF_INET, server.BoundPort());
  SendAll(busy.Get(), DeliverStateRequest(1, 2) + DeliverStateRequest(5, 6));
  ASSERT_EQ(handler.entered.get_future().wait_for(vela::testing::kDeadline),
            std::future_status::ready);
  std::atomic<bool> returned{false};
  bool finished_when_returned = false;
  std::thread stopper([&] {
    server.SetActive(false);
    finished_when_returned = handler.finished;
    returned = true;
  });
  // The idle connection ends at once; once it has, the stop is under way.
  EXPECT_TRUE(WaitForPeerClose(idle.Get()));
  SendAll(busy.Get(), DeliverStateRequest(7, 8));
  EXPECT_FALSE(returned);
  release.set_value();
  // The reply of the running call, then the end: nothing else was served.
  EXPECT_EQ(ReadUpTo(busy.Get(), 8), ReplyBytes(3));
  stopper.join();
  EXPECT_TRUE(finished_when_returned);
  EXPECT_EQ(handler.calls, 2);
}

// A client that pipelines requests and never reads its replies held its
// connection's thread in a reply write, and with it the stop, for ever.
TEST(TcpServer, ClientThatDoesNotTakeItsRepliesIsClosedAndCannotHoldAStop) {
  SumHandler handler;
  TcpServer server(CycleWith(handler));
  server.SetReplyTimeout(std::chrono::milliseconds(200));
  server.SetActive(true);
  UniqueFd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int small = 4096;
  ::setsockopt(client.Get(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  ASSERT_TRUE(vela::testing::ConnectToLoopback(client, server.BoundPort()));
  // Sends until the service has stopped reading: its replies fill every
  // buffer on the way back.
  std::string burst;
  for (int i = 0; i < 1000; ++i) burst += DeliverStateRequest(1, 2);
  const timeval bounded{0, 500 * 1000};
  ::setsockopt(client.Get(), SOL_SOCKET, SO_SNDTIMEO, &bounded, sizeof bounded);
  size_t sent_total = 0;
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (sent_total < size_t{256} << 20 &&
         std::chrono::steady_clock::now() < give_up) {
    const ssize_t sent =
        ::send(client.Get(), burst.data(), burst.size(), MSG_NOSIGNAL);
    if (sent > 0) {
      sent_total += static_cast<size_t>(sent);
    } else if (sent == 0 || (errno != EAGAIN && errno != EINTR)) {
      break;  // closed by the service
    }
    // A send that timed out only says the service reads slowly (as under
    // the sanitizers): its replies may all still fit in the buffers, and it
    // would wait for the next request instead of blocking on a reply.
  }
  EXPECT_TRUE(Eventually([&] { return server.ConnectionCount() == 0; }))
      << sent_total << " bytes sent";
  // Without the time-out only the client's own close would free the stop.
  client.Reset();
  server.SetActive(false);
}

// Runs as the unprivileged user with a process limit below the threads that
// it already has, so that no further thread can start; root's limits and
// identity are restored at the end.
class NoNewThreads {
 public:
  NoNewThreads() {
    ::getrlimit(RLIMIT_NPROC, &saved_);
    const rlimit none{1, saved_.rlim_max};
    active_ = ::geteuid() == 0 && ::setrlimit(RLIMIT_NPROC, &none) == 0 &&
              ::setresuid(65534, 65534, 0) == 0;
  }
  ~NoNewThreads() {
    if (::geteuid() != 0) {
      EXPECT_EQ(::setresuid(0, 0, 0), 0);
    }
    ::setrlimit(RLIMIT_NPROC, &saved_);
  }
  bool Active() const { return active_; }

 private:
  rlimit saved_{};
  bool active_ = false;
};

// A connection whose thread could not be made was dropped silently.
TEST(TcpServer, ConnectionWithoutAThreadIsClosedAtOnceAndReported) {
  SumHandler handler;
  TcpServer server(CycleWith(handler));
  std::mutex mutex;
  std::vector<std::string> reasons;  // guarded by mutex
  server.SetDroppedHandler([&](std::string_view reason) {
    std::lock_guard lock(mutex);
    reasons.emplace_back(reason);
  });
  server.SetActive(true);
  {
    const NoNewThreads no_threads;
    if (!no_threads.Active()) GTEST_SKIP() << "needs root";
    UniqueFd client = Connect(AF_INET, server.BoundPort());
    EXPECT_TRUE(WaitForPeerClose(client.Get()));
    EXPECT_TRUE(Eventually([&] {
      std::lock_guard lock(mutex);
      return !reasons.empty();
    }));
  }
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(reasons, std::vector<std::string>{
                           "No thread for a connection: Resource temporarily "
                           "unavailable"});
  }
  // Threads start again once the system has room.
  UniqueFd client = Connect(AF_INET, server.BoundPort());
  SendAll(client.Get(), DeliverStateRequest(3, 4));
  EXPECT_EQ(ReadUpTo(client.Get(), 4), ReplyBytes(7));
}

}  // namespace
}  // namespace vela::relay
