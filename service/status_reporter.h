#pragma once

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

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
  // Offers DETAIL, the service's live counters in words, to show after the
  // word "running". The reporter decides whether it is worth a report; the
  // default shows nothing. Never throws. May be called from another thread
  // than Report, at the same time.
  virtual void Refresh(std::string_view /*detail*/) {}
};

// The notify message for STATE: "STATUS=<state in words>", followed by
// "; DETAIL" while running when DETAIL is not empty, with "READY=1" added
// when FIRST_RUNNING and "STOPPING=1" added on stop pending.
std::string NotifyMessage(ServiceState state, bool first_running,
                          std::string_view detail = {});

// The time source of the refresh limit; tests substitute a fake.
using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

// Least time between two running reports that Refresh sends.
inline constexpr std::chrono::seconds kRefreshInterval{1};

// Reports to the service manager's notify socket through SOCKET. Only the
// first running report carries READY=1. While running, Refresh sends the
// running status again with a changed detail, at most once per
// kRefreshInterval since the last running report; in any other state it
// sends nothing. Running reports carry the last detail offered.
std::unique_ptr<StatusReporter> MakeNotifyStatusReporter(
    std::unique_ptr<DatagramSender> socket,
    SteadyNow now = std::chrono::steady_clock::now);

// Writes each report as the line "NAME: <state in words>" on ERR, which must
// outlive the reporter. Refresh writes nothing.
std::unique_ptr<StatusReporter> MakeConsoleStatusReporter(std::string name,
                                                          std::ostream& err);

}  // namespace vela::service
