/*
 * Plays a relay over TCP on loopback. One thread accepts, and each connection gets a thread of its
 * own that reads a request, records it, asks answer_ and sends the reply, until the client leaves,
 * there is no answer or a send fails. To stop, the destructor shuts the sockets down, which wakes
 * the blocked threads, and then joins them.
 */
#include "testing/fake_relay.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace vela::testing {
namespace {

// Thrown when the client ends the connection.
struct Ended {};

// Feeds the wire codec from a descriptor it does not own. ReadBytes blocks until it has exactly
// COUNT bytes and throws Ended otherwise, on a socket error as well, so the codec never gets a
// short read.
class SocketReader final : public wire::ByteReader {
 public:
  explicit SocketReader(int fd) : fd_(fd) {}
  uint8_t ReadByte() override { return static_cast<uint8_t>(ReadBytes(1)[0]); }
  std::string ReadLine() override {
    std::string line;
    // Reading single bytes takes nothing beyond the newline, which is itself dropped; what follows
    // stays in the socket for the next read.
    for (char c; (c = static_cast<char>(ReadByte())) != '\n';) line += c;
    return line;
  }
  std::string ReadBytes(size_t count) override {
    std::string bytes(count, '\0');
    size_t have = 0;
    while (have < count) {
      const ssize_t got = ::recv(fd_, bytes.data() + have, count - have, 0);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) throw Ended{};
      have += static_cast<size_t>(got);
    }
    return bytes;
  }

 private:
  int fd_;
};

}  // namespace

FakeRelay::FakeRelay(Answer answer)
    : answer_(std::move(answer)),
      listener_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  // sin_port is still 0, so the system picks a free port, and getsockname writes it back into
  // address.
  if (::bind(listener_.Get(), reinterpret_cast<sockaddr*>(&address), size) !=
          0 ||
      ::listen(listener_.Get(), 16) != 0 ||
      ::getsockname(listener_.Get(), reinterpret_cast<sockaddr*>(&address),
                    &size) != 0) {
    ADD_FAILURE() << "fake relay: " << std::strerror(errno);
    return;
  }
  port_ = ntohs(address.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

FakeRelay::~FakeRelay() {
  {
    std::lock_guard lock(mutex_);
    // Set under the same lock as the shutdowns: a connection being accepted is either already in
    // open_ and shut down here, or AcceptLoop sees stopping_ and closes it.
    stopping_ = true;
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  // Wakes the acceptor.
  ::shutdown(listener_.Get(), SHUT_RDWR);
  // The acceptor is joined first, as only it adds to threads_. mutex_ must be free by now, because
  // the serving threads take it on their way out.
  if (acceptor_.joinable()) acceptor_.join();
  for (std::thread& t : threads_) t.join();
}

std::vector<wire::Request> FakeRelay::Requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

size_t FakeRelay::Connections() const {
  std::lock_guard lock(mutex_);
  return connections_;
}

void FakeRelay::CloseConnections() {
  {
    std::lock_guard lock(mutex_);
    // Only a shutdown: the descriptor is still in use by its Serve thread, which closes it.
    for (int fd : open_) ::shutdown(fd, SHUT_RDWR);
  }
  // The FIN reaches a loopback peer at once; a moment makes sure.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

void FakeRelay::AcceptLoop() {
  for (;;) {
    const int fd = ::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    std::lock_guard lock(mutex_);
    if (stopping_) {
      ::close(fd);
      return;
    }
    ++connections_;
    open_.push_back(fd);
    threads_.emplace_back([this, fd] { Serve(fd); });
  }
}

void FakeRelay::Serve(int fd) {
  SocketReader reader(fd);
  try {
    for (;;) {
      const wire::Request request = wire::ReadRequest(reader).request;
      {
        std::lock_guard lock(mutex_);
        requests_.push_back(request);
      }
      // Called without mutex_, so the answer may call Requests() and finds this request there.
      // Connections served at the same time can run it concurrently.
      const std::optional<int32_t> reply = answer_(request);
      if (!reply) break;
      const auto bytes = wire::EncodeReply(*reply);
      if (::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) !=
          static_cast<ssize_t>(bytes.size())) {
        break;
      }
    }
  } catch (const Ended&) {
  }
  std::lock_guard lock(mutex_);
  // Removal and close share one lock, so a shutdown through open_ cannot hit a descriptor number
  // that the system has since given to something else.
  open_.erase(std::find(open_.begin(), open_.end(), fd));
  ::close(fd);
}

}  // namespace vela::testing
