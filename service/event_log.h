#pragma once

#include <iosfwd>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "service/datagram_socket.h"

namespace vela::service {

// The system event log, which receives the framework's error reports under a
// source name (the service's name, or the executable's file name).
class EventLog {
 public:
  virtual ~EventLog() = default;
  // Writes one error entry. Never throws: an entry that cannot be delivered
  // is dropped. Safe from any thread.
  virtual void LogError(std::string_view source, std::string_view message) = 0;
};

// One syslog datagram (RFC 3164, facility daemon, severity error, no host
// name, no trailing newline): "<27>Mmm dd hh:mm:ss TAG[PID]: MESSAGE".
std::string FormatSyslogEntry(const LocalTime& time, std::string_view tag,
                              int pid, std::string_view message);

// Sends each entry as one syslog datagram through SENDER, stamped by CLOCK
// and tagged with PID. CLOCK must outlive the log.
std::unique_ptr<EventLog> MakeSyslogEventLog(
    std::unique_ptr<DatagramSender> sender, const Clock& clock, int pid);

// Writes each entry as the line "SOURCE: MESSAGE" on ERR and passes it on to
// INNER; the foreground run shows its event log this way. INNER and ERR must
// outlive the log.
std::unique_ptr<EventLog> MakeEchoingEventLog(EventLog& inner,
                                              std::ostream& err);

}  // namespace vela::service
