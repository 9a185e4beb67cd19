#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace vela::service {

// Sends datagrams to one unix datagram socket: the boundary under the event
// log (syslog) and the status reports (the service manager's notify socket).
class DatagramSender {
 public:
  virtual ~DatagramSender() = default;
  // Sends DATAGRAM whole. Returns false when it could not be delivered (no
  // socket at the address, nobody reading it); never throws. Safe from any
  // thread.
  virtual bool Send(std::string_view datagram) = 0;
};

// ADDRESS is a file system path, or "@name" for a socket in the abstract
// namespace. An address that cannot name a socket makes every Send fail.
std::unique_ptr<DatagramSender> MakeUnixDatagramSender(
    const std::string& address);

}  // namespace vela::service
