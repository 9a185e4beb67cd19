#include "relay/connection.h"

#include <gtest/gtest.h>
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
