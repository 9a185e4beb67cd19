#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "service/datagram_socket.h"
#include "service/service_state.h"

namespace vela::service {

// What tells a watchdog that the service is alive, and how often.
struct KeepAlive {
  std::chrono::microseconds interval;  // half of the watchdog's time-out
  // Safe from any thread; keeps what it needs, so it may outlive its source.
  std::function<void()> send;
};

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
  // Asks for MORE time, from now, for the stop that is pending: without
  // it, the service manager may end the stop by force. The default asks
  // nobody. Never throws.
  virtual void ExtendStop(std::chrono::microseconds /*more*/) {}
  // The watchdog that wants to hear from the service while it runs, if one
  // does; the default: none.
  virtual std::optional<KeepAlive> Watchdog() const { return std::nullopt; }
};

// The notify message for STATE: "STATUS=<state in words>", followed by
// "; DETAIL" while running when DETAIL is not empty, with "READY=1" added
// when FIRST_RUNNING and "STOPPING=1" added on stop pending.
std::string NotifyMessage(ServiceState state, bool first_running,
                          std::string_view detail = {});

// The time source of the refresh limit; tests substitute a fake.
using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

// The service manager's watchdog time-out from its WATCHDOG_USEC and
// WATCHDOG_PID variables (nullptr: unset): USEC microseconds, a whole
// number above 0, when PID is unset or names SELF; otherwise zero (not
// watched).
std::chrono::microseconds WatchdogTimeout(const char* usec, const char* pid,
                                          pid_t self);

// Least time between two running reports that Refresh sends.
inline constexpr std::chrono::seconds kRefreshInterval{1};

// Reports to the service manager's notify socket through SOCKET. Only the
// first running report carries READY=1. While running, Refresh sends the
// running status again with a changed detail, at most once per
// kRefreshInterval since the last running report; in any other state it
// sends nothing. Running reports carry the last detail offered. ExtendStop
// sends "EXTEND_TIMEOUT_USEC=<microseconds>". With a WATCHDOG time-out above
// zero, Watchdog sends "WATCHDOG=1" and asks for it every half of that.
std::unique_ptr<StatusReporter> MakeNotifyStatusReporter(
    std::unique_ptr<DatagramSender> socket,
    SteadyNow now = std::chrono::steady_clock::now,
    std::chrono::microseconds watchdog = {});

// Writes each report as the line "NAME: <state in words>" on ERR, which must
// outlive the reporter. Refresh writes nothing.
std::unique_ptr<StatusReporter> MakeConsoleStatusReporter(std::string name,
                                                          std::ostream& err);

}  // namespace vela::service
