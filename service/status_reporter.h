#pragma once

#include <iosfwd>
#include <memory>
#include <string>

#include "service/datagram_socket.h"
#include "service/service_state.h"

namespace vela::service {

// Where the service's state is reported: the service manager, or the console.
class StatusReporter {
 public:
  virtual ~StatusReporter() = default;
  // Reports STATE. Never throws. Called by one thread at a time (the entry
  // and the service thread take turns).
  virtual void Report(ServiceState state) = 0;
};

// The notify message for STATE: "STATUS=<state in words>", with "READY=1"
// added when FIRST_RUNNING and "STOPPING=1" added on stop pending.
std::string NotifyMessage(ServiceState state, bool first_running);

// Reports to the service manager's notify socket through SOCKET. Only the
// first running report carries READY=1.
std::unique_ptr<StatusReporter> MakeNotifyStatusReporter(
    std::unique_ptr<DatagramSender> socket);

// Writes each report as the line "NAME: <state in words>" on ERR, which must
// outlive the reporter.
std::unique_ptr<StatusReporter> MakeConsoleStatusReporter(std::string name,
                                                          std::ostream& err);

}  // namespace vela::service
