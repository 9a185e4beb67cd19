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
  // Writes one warning entry (a failed relay request, for instance), as
  // LogError does.
  virtual void LogWarning(std::string_view source,
                          std::string_view message) = 0;
};

enum class Severity { kError, kWarning };

// One syslog datagram (RFC 3164, facility daemon, no host name, no trailing
// newline): "<27>Mmm dd hh:mm:ss TAG[PID]: MESSAGE" for an error, "<28>..."
// for a warning.
std::string FormatSyslogEntry(const LocalTime& time, std::string_view tag,
                              int pid, std::string_view message,
                              Severity severity = Severity::kError);

// Sends each entry as one syslog datagram through SENDER, stamped by CLOCK
// and tagged with PID. CLOCK must outlive the log.
std::unique_ptr<EventLog> MakeSyslogEventLog(
    std::unique_ptr<DatagramSender> sender, const Clock& clock, int pid);

// Writes each error entry as the line "SOURCE: MESSAGE" on ERR and passes
// every entry on to INNER; the foreground run shows its event log this way
// (its warnings, one per failed request, stay in INNER only). INNER and ERR
// must outlive the log.
std::unique_ptr<EventLog> MakeEchoingEventLog(EventLog& inner,
                                              std::ostream& err);

}  // namespace vela::service
