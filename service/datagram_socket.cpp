/*
 * Sends datagrams to a unix socket address that is worked out once, in the constructor. An
 * unusable address or a failed socket call leaves the descriptor at -1, which Send turns into
 * false.
 */
#include "service/datagram_socket.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>

namespace vela::service {
namespace {

class UnixDatagramSender final : public DatagramSender {
 public:
  explicit UnixDatagramSender(const std::string& address) {
    address_.sun_family = AF_UNIX;
    // A name that fills sun_path is refused too, leaving room for the terminating NUL.
    if (address.empty() || address.size() >= sizeof(address_.sun_path)) {
      return;
    }
    std::memcpy(address_.sun_path, address.data(), address.size());
    length_ = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) +
                                     address.size());
    // The kernel tells abstract names by a leading NUL and counts every byte of them, so "@name"
    // adds exactly 5 to the offset, while the path "/dev/log" adds 8 + 1.
    if (address[0] == '@') {
      address_.sun_path[0] = '\0';
    } else {
      ++length_;  // the path's terminating NUL
    }
    fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  }

  ~UnixDatagramSender() override {
    if (fd_ >= 0) close(fd_);
  }

  bool Send(std::string_view datagram) override {
    if (fd_ < 0 || length_ == 0) return false;
    // An unconnected socket names the address on every send, so a receiver
    // that appears (or is restarted) later is reached too.
    const ssize_t sent =
        sendto(fd_, datagram.data(), datagram.size(), MSG_NOSIGNAL,
               reinterpret_cast<const sockaddr*>(&address_), length_);
    return sent == static_cast<ssize_t>(datagram.size());
  }

 private:
  sockaddr_un address_{};
  socklen_t length_ = 0;
  int fd_ = -1;
};

}  // namespace

std::unique_ptr<DatagramSender> MakeUnixDatagramSender(
    const std::string& address) {
  return std::make_unique<UnixDatagramSender>(address);
}

}  // namespace vela::service
