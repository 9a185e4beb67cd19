#include "relay/connection.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cstdlib>
#include <new>
#include <string>

#include "base/unique_fd.h"
#include "wire/wire.h"

// The largest block asked of operator new on this thread while tracking is
// on: a peer's declared count must not turn into memory before its bytes
// arrive. malloc and free underneath, so the sanitizers see matching pairs.
namespace {
thread_local bool tracking = false;
thread_local size_t largest = 0;
}  // namespace

void* operator new(size_t size) {
  if (tracking) largest = std::max(largest, size);
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, size_t) noexcept { std::free(block); }

namespace vela::relay {
namespace {

struct Accepted {
  UniqueFd client;
  UniqueFd server;
  uint16_t client_port = 0;
};

// A loopback connection to a fresh IPv6 listener; CLIENT_FAMILY decides
// whether the client comes as IPv4 (then mapped) or as IPv6.
Accepted ConnectDualStack(int client_family) {
  UniqueFd listener(::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const int off = 0;
  ::setsockopt(listener.Get(), IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_addr = in6addr_any;
  socklen_t length = sizeof any;
  EXPECT_EQ(::bind(listener.Get(), reinterpret_cast<sockaddr*>(&any), length),
            0);
  EXPECT_EQ(::listen(listener.Get(), 1), 0);
  ::getsockname(listener.Get(), reinterpret_cast<sockaddr*>(&any), &length);

  Accepted accepted;
  accepted.client = UniqueFd(::socket(client_family, SOCK_STREAM, 0));
  sockaddr_storage to{};
  if (client_family == AF_INET) {
    auto& v4 = reinterpret_cast<sockaddr_in&>(to);
    v4.sin_family = AF_INET;
    v4.sin_port = any.sin6_port;
    v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  } else {
    auto& v6 = reinterpret_cast<sockaddr_in6&>(to);
    v6.sin6_family = AF_INET6;
    v6.sin6_port = any.sin6_port;
    v6.sin6_addr = in6addr_loopback;
  }
  EXPECT_EQ(::connect(accepted.client.Get(), reinterpret_cast<sockaddr*>(&to),
                      sizeof to),
            0);
  sockaddr_storage mine{};
  socklen_t mine_length = sizeof mine;
  ::getsockname(accepted.client.Get(), reinterpret_cast<sockaddr*>(&mine),
                &mine_length);
  accepted.client_port =
      ntohs(reinterpret_cast<const sockaddr_in&>(mine).sin_port);
  accepted.server = UniqueFd(::accept(listener.Get(), nullptr, nullptr));
  return accepted;
}

TEST(Connection, PeerOfADualStackSocketIsShownAsTheClientConnected) {
  const struct {
    int client_family;
    std::string address;
  } cases[] = {
      {AF_INET, "127.0.0.1:"},
      {AF_INET6, "[::1]:"},
  };
  for (const auto& c : cases) {
    Accepted accepted = ConnectDualStack(c.client_family);
    ASSERT_TRUE(accepted.server.Valid());
    Connection connection(accepted.server.Get());
    EXPECT_EQ(connection.Peer(),
              c.address + std::to_string(accepted.client_port));
  }
}

// A send request up to its note, declaring the longest note there is.
std::string RequestDeclaringTheLongestNote() {
  return std::string("\x01u\np\ns\nr\n") + "\x7F\xFF";
}

TEST(Connection, GrowsWithTheBytesThatArriveNotWithTheDeclaredCount) {
  const struct {
    const char* name;
    size_t note_bytes;  // sent before the peer stops
  } cases[] = {
      {"stopped after the count", 0},
      {"stopped early in the note", 10},
      {"stopped a few pieces in", 9000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    UniqueFd client(fds[0]);
    UniqueFd server(fds[1]);
    const std::string sent =
        RequestDeclaringTheLongestNote() + std::string(c.note_bytes, 'n');
    ASSERT_EQ(::send(client.Get(), sent.data(), sent.size(), 0),
              static_cast<ssize_t>(sent.size()));
    ::shutdown(client.Get(), SHUT_WR);
    Connection connection(server.Get());
    largest = 0;
    tracking = true;
    EXPECT_THROW(wire::ReadRequest(connection), ConnectionClosed);
    tracking = false;
    // At most a few KiB beyond what came: far below the 65534 declared.
    EXPECT_LE(largest, c.note_bytes + 4096) << largest;
  }
}

}  // namespace
}  // namespace vela::relay
