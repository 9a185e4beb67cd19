/*
 * Formats log entries as syslog datagrams and hands them to a sender. A second log can be wrapped
 * around any other to copy errors to a stream as well. Both are created through factory functions
 * and used through the same interface, so callers need not know which one they hold.
 */
#include "service/event_log.h"

#include <array>
#include <cstdio>
#include <mutex>
#include <ostream>

namespace vela::service {
namespace {

// Facility daemon (3) times 8, plus severity error (3) or warning (4).
constexpr int kDaemonError = 27;
constexpr int kDaemonWarning = 28;

constexpr std::array<const char*, 12> kMonths = {"Jan", "Feb", "Mar", "Apr",
                                                 "May", "Jun", "Jul", "Aug",
                                                 "Sep", "Oct", "Nov", "Dec"};

class SyslogEventLog final : public EventLog {
 public:
  // Takes over the sender but only refers to the clock, which must outlive the log.
  SyslogEventLog(std::unique_ptr<DatagramSender> sender, const Clock& clock,
                 int pid)
      : sender_(std::move(sender)), clock_(clock), pid_(pid) {}

  void LogError(std::string_view source, std::string_view message) override {
    // The result of Send is ignored, so an entry that cannot be delivered is lost without the
    // caller noticing.
    sender_->Send(FormatSyslogEntry(clock_.Now(), source, pid_, message));
  }
  void LogWarning(std::string_view source, std::string_view message) override {
    sender_->Send(FormatSyslogEntry(clock_.Now(), source, pid_, message,
                                    Severity::kWarning));
  }

 private:
  std::unique_ptr<DatagramSender> sender_;
  const Clock& clock_;
  int pid_;
};

class EchoingEventLog final : public EventLog {
 public:
  EchoingEventLog(EventLog& inner, std::ostream& err)
      : inner_(inner), err_(err) {}

  void LogError(std::string_view source, std::string_view message) override {
    std::string line;
    line.append(source).append(": ").append(message).append("\n");
    {
      std::lock_guard lock(err_mutex_);
      err_.write(line.data(), static_cast<std::streamsize>(line.size()));
      err_.flush();
    }
    // Called after the lock is released, so a slow inner log does not hold up other threads'
    // echoes.
    inner_.LogError(source, message);
  }
  // Warnings go to the inner log only and are not echoed.
  void LogWarning(std::string_view source, std::string_view message) override {
    inner_.LogWarning(source, message);
  }

 private:
  EventLog& inner_;
  std::mutex err_mutex_;  // keeps the echoed lines whole
  std::ostream& err_;
};

}  // namespace

// Joins priority, time stamp, tag, pid and message. An error from "relay" with pid 42 on 5 January
// at 03:04:09 becomes "<27>Jan  5 03:04:09 relay[42]: " followed by the message.
std::string FormatSyslogEntry(const LocalTime& time, std::string_view tag,
                              int pid, std::string_view message,
                              Severity severity) {
  // A month outside 1 to 12 counts as January, which keeps the table index below within 0 to 11.
  const int month = time.month >= 1 && time.month <= 12 ? time.month : 1;
  // RFC 3164 pads a one-digit day with a space, not a zero.
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "<%d>%s %2d %02d:%02d:%02d ",
                severity == Severity::kError ? kDaemonError : kDaemonWarning,
                kMonths[month - 1], time.day, time.hour, time.minute,
                time.second);
  std::string entry(stamp);
  entry.append(tag).append("[").append(std::to_string(pid)).append("]: ");
  entry.append(message);
  return entry;
}

std::unique_ptr<EventLog> MakeSyslogEventLog(
    std::unique_ptr<DatagramSender> sender, const Clock& clock, int pid) {
  return std::make_unique<SyslogEventLog>(std::move(sender), clock, pid);
}

std::unique_ptr<EventLog> MakeEchoingEventLog(EventLog& inner,
                                              std::ostream& err) {
  return std::make_unique<EchoingEventLog>(inner, err);
}

}  // namespace vela::service
