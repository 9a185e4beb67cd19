#include "wire/client.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

namespace vela::wire {
namespace {

std::string ErrnoText(int error) {
  return std::system_category().message(error);
}

// Whether the peer has already closed FD (or it failed): a request sent
// there now would be lost without a word.
bool PeerClosed(int fd) {
  pollfd state{fd, POLLIN | POLLRDHUP, 0};
  if (::poll(&state, 1, 0) <= 0) return false;
  if (state.revents & (POLLHUP | POLLERR | POLLRDHUP | POLLNVAL)) return true;
  char byte;
  return ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT) == 0;
}

int32_t ReadReply(int fd) {
  std::array<uint8_t, kReplySize> reply;
  size_t have = 0;
  while (have < reply.size()) {
    const ssize_t got = ::recv(fd, reply.data() + have, reply.size() - have, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      throw NoReplyError("The service closed the connection without a reply");
    }
    have += static_cast<size_t>(got);
  }
  return DecodeReply(reply);
}

}  // namespace

RelayClient::RelayClient(std::string host, uint16_t port)
    : host_(std::move(host)), port_(port) {}

RelayClient::~RelayClient() { Close(); }

RelayClient::RelayClient(RelayClient&& other) noexcept
    : host_(std::move(other.host_)),
      port_(other.port_),
      fd_(std::exchange(other.fd_, -1)) {}

RelayClient& RelayClient::operator=(RelayClient&& other) noexcept {
  if (this != &other) {
    Close();
    host_ = std::move(other.host_);
    port_ = other.port_;
    fd_ = std::exchange(other.fd_, -1);
  }
  return *this;
}

int32_t RelayClient::Send(const SendSmsRequest& request) {
  return Exchange(EncodeRequest(request));
}

int32_t RelayClient::Send(const DeliverStateRequest& request) {
  return Exchange(EncodeRequest(request));
}

void RelayClient::Close() noexcept {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

int32_t RelayClient::Exchange(const std::string& bytes) {
  if (fd_ >= 0 && PeerClosed(fd_)) Close();
  bool fresh = false;
  if (fd_ < 0) {
    Connect();
    fresh = true;
  }
  if (!SendAll(bytes)) {
    // A send that fails on a connection that served before means the peer
    // had gone; none of the request was served, so one retry is safe.
    const int error = errno;
    Close();
    if (fresh) {
      throw ConnectError("Cannot send to " + host_ + ":" +
                         std::to_string(port_) + ": " + ErrnoText(error));
    }
    return Exchange(bytes);
  }
  try {
    return ReadReply(fd_);
  } catch (...) {
    Close();
    throw;
  }
}

void RelayClient::Connect() {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(port_);
  const int rc = ::getaddrinfo(host_.c_str(), port.c_str(), &hints, &found);
  if (rc != 0) throw ConnectError(host_ + ": " + ::gai_strerror(rc));
  int error = 0;
  for (addrinfo* a = found; a != nullptr && fd_ < 0; a = a->ai_next) {
    fd_ = ::socket(a->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
      error = errno;
    } else if (::connect(fd_, a->ai_addr, a->ai_addrlen) != 0) {
      error = errno;
      Close();
    }
  }
  ::freeaddrinfo(found);
  if (fd_ < 0) {
    throw ConnectError("Cannot connect to " + host_ + ":" + port + ": " +
                       ErrnoText(error));
  }
}

bool RelayClient::SendAll(const std::string& bytes) const {
  size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n =
        ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return true;
}

}  // namespace vela::wire
