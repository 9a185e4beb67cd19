#include "relay/tcp_server.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "relay/request_cycle.h"
#include "relay/test_support.h"
#include "base/unique_fd.h"

namespace vela::relay {
namespace {

using testing::DeliverRequest;
using testing::Reply;

constexpr int kWaitMs = 30'000;

// Answers a delivery query with smsid + dargah; thread-safe.
class SumHandler : public RequestHandler {
 public:
  uint16_t SendSMS(std::string_view, std::string_view, std::string_view,
                   std::string_view, std::string_view note) override {
    return static_cast<uint16_t>(note.size());
  }
  int32_t GetDeliverState(uint16_t smsid, int32_t dargah) override {
    return smsid + dargah;
  }
};

TcpServer::ExecuteHandler CycleWith(RequestHandler& handler) {
  return [&handler](Connection& connection) {
    return ServeRequestCycle(connection, handler, [](std::string_view) {});
  };
}

UniqueFd Connect(int family, uint16_t port) {
  UniqueFd fd(::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_storage address{};
  socklen_t length = 0;
  if (family == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(address);
    v4.sin_family = AF_INET;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    v4.sin_port = htons(port);
    length = sizeof v4;
  } else {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(address);
    v6.sin6_family = AF_INET6;
    v6.sin6_addr = in6addr_loopback;
    v6.sin6_port = htons(port);
    length = sizeof v6;
  }
  EXPECT_EQ(::connect(fd.Get(), reinterpret_cast<sockaddr*>(&address), length),
            0)
      << "connect: " << errno;
  return fd;
}

bool HasIpv6Loopback() {
  UniqueFd fd(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in6 address{};
  address.sin6_family = AF_INET6;
  address.sin6_addr = in6addr_loopback;
  return fd.Valid() && ::bind(fd.Get(), reinterpret_cast<sockaddr*>(&address),
                              sizeof address) == 0;
}

void SendAll(int fd, std::string_view bytes) {
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
}

// Up to `count` bytes, fewer when the connection ends first.
std::string ReadUpTo(int fd, size_t count) {
  std::string bytes;
  while (bytes.size() < count) {
    pollfd readable{fd, POLLIN, 0};
    if (::poll(&readable, 1, kWaitMs) != 1) {
      ADD_FAILURE() << "nothing to read in 30 s";
      break;
    }
    char chunk[64];
    const ssize_t n =
        ::recv(fd, chunk, std::min(sizeof chunk, count - bytes.size()), 0);
    if (n <= 0) break;
    bytes.append(chunk, static_cast<size_t>(n));
  }
  return bytes;
}

// True when the server has closed the connection (end or reset).
bool SeesEnd(int fd) {
  pollfd readable{fd, POLLIN, 0};
  if (::poll(&readable, 1, kWaitMs) != 1) return false;
  char byte;
  return ::recv(fd, &byte, 1, 0) <= 0;
}

// The process's sockets and event fds, by number; what a listener may leak.
std::map<int, std::string> OpenSockets() {
  std::map<int, std::string> sockets;
  DIR* dir = ::opendir("/proc/self/fd");
  while (const dirent* entry = ::readdir(dir)) {
    char target[256] = {};
    const std::string path = std::string("/proc/self/fd/") + entry->d_name;
    if (::readlink(path.c_str(), target, sizeof target - 1) <= 0) continue;
    const std::string text = target;
    if (text.starts_with("socket:") || text.starts_with("anon_inode:")) {
      sockets[std::stoi(entry->d_name)] = text;
    }
  }
  ::closedir(dir);
  return sockets;
}

// Polls `done` until it holds, for at most kWaitMs.
bool Eventually(const std::function<bool()>& done) {
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(kWaitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

bool TaskListed(pid_t tid) {
  const std::string path = "/proc/self/task/" + std::to_string(tid);
  return ::access(path.c_str(), F_OK) == 0;
}

// Thread sanitizer starts a helper thread with the first thread created;
// starting one first keeps it out of the comparison. A joined thread can
// stay listed in /proc for a moment, hence the waits.
void StartSanitizerHelpers() {
  pid_t tid = 0;
  std::thread([&tid] { tid = ::gettid(); }).join();
  ASSERT_TRUE(Eventually([tid] { return !TaskListed(tid); }));
}

size_t ThreadCount() {
  size_t count = 0;
  DIR* dir = ::opendir("/proc/self/task");
  while (const dirent* entry = ::readdir(dir)) count += entry->d_name[0] != '.';
  ::closedir(dir);
  return count;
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
  SendAll(v4.Get(), DeliverRequest(40, 2));
  EXPECT_EQ(ReadUpTo(v4.Get(), 4), Reply(42));
  if (!HasIpv6Loopback()) GTEST_SKIP() << "no IPv6 loopback here";
  UniqueFd v6 = Connect(AF_INET6, server.BoundPort());
  SendAll(v6.Get(), DeliverRequest(60, 6));
  EXPECT_EQ(ReadUpTo(v6.Get(), 4), Reply(66));
}

TEST(TcpServer, RepliesToRequestsSentBeforeClientHalfClose) {
  SumHandler handler;
  TcpServer server(CycleWith(handler));
  server.SetActive(true);
  UniqueFd client = Connect(AF_INET, server.BoundPort());
  SendAll(client.Get(), DeliverRequest(1, 1) + DeliverRequest(2, 2));
  ::shutdown(client.Get(), SHUT_WR);
  EXPECT_EQ(ReadUpTo(client.Get(), 9), Reply(2) + Reply(4));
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
  SendAll(client.Get(), DeliverRequest(1, 2));
  EXPECT_EQ(ReadUpTo(client.Get(), 4), Reply(3));
}

// Connects `count` clients (every third over IPv6 where it exists), each
// served once and then idle, every second one stalled inside a request.
std::vector<UniqueFd> ConnectIdleClients(uint16_t port, int count) {
  const bool ipv6 = HasIpv6Loopback();
  std::vector<UniqueFd> clients;
  for (int i = 0; i < count; ++i) {
    clients.push_back(Connect(ipv6 && i % 3 == 2 ? AF_INET6 : AF_INET, port));
    SendAll(clients.back().Get(), DeliverRequest(static_cast<uint16_t>(i), 0));
    EXPECT_EQ(ReadUpTo(clients.back().Get(), 4), Reply(i));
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
  for (const UniqueFd& client : clients) EXPECT_TRUE(SeesEnd(client.Get()));
  clients.clear();
  EXPECT_EQ(OpenSockets(), sockets_before);
  // And the listener can start again.
  server.SetActive(true);
  UniqueFd client = Connect(AF_INET, server.BoundPort());
  SendAll(client.Get(), DeliverRequest(5, 5));
  EXPECT_EQ(ReadUpTo(client.Get(), 4), Reply(10));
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
  for (const UniqueFd& client : clients) EXPECT_TRUE(SeesEnd(client.Get()));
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
    SendAll(client.Get(), DeliverRequest(1, 1));
    EXPECT_EQ(ReadUpTo(client.Get(), 4), Reply(2));
    server.SetActive(false);
    EXPECT_TRUE(SeesEnd(client.Get()));
  }
  server.SetDefaultPort(port);
  server.SetActive(true);
  EXPECT_EQ(server.BoundPort(), port);
  UniqueFd client = Connect(AF_INET, port);
  SendAll(client.Get(), DeliverRequest(2, 2));
  EXPECT_EQ(ReadUpTo(client.Get(), 4), Reply(4));
}

// Blocks in GetDeliverState until released.
class BlockingHandler : public SumHandler {
 public:
  int32_t GetDeliverState(uint16_t, int32_t) override {
    entered.set_value();
    release.wait();
    finished = true;
    return 1;
  }

  std::promise<void> entered;
  std::shared_future<void> release;
  std::atomic<bool> finished{false};
};

TEST(TcpServer, DeactivationLetsRunningHandlerFinishFirst) {
  BlockingHandler handler;
  std::promise<void> release;
  handler.release = release.get_future().share();
  TcpServer server(CycleWith(handler));
  server.SetActive(true);
  UniqueFd client = Connect(AF_INET, server.BoundPort());
  SendAll(client.Get(), DeliverRequest(1, 2));
  ASSERT_EQ(
      handler.entered.get_future().wait_for(std::chrono::milliseconds(kWaitMs)),
      std::future_status::ready);
  std::atomic<bool> returned{false};
  bool finished_when_returned = false;
  std::thread stopper([&] {
    server.SetActive(false);
    finished_when_returned = handler.finished;
    returned = true;
  });
  // The connection is shut down while its handler is still inside the call;
  // the reply is never sent.
  EXPECT_TRUE(SeesEnd(client.Get()));
  EXPECT_FALSE(returned);
  release.set_value();
  stopper.join();
  EXPECT_TRUE(finished_when_returned);
}

}  // namespace
}  // namespace vela::relay
