/*
 * Turns service states into notify messages or console lines, and decides when a changed detail is
 * worth another message. In the notify reporter, Report stores the state and sends at once, while
 * Refresh stores the detail and sends only if the service is running, the text is new and the
 * interval has passed. Both go through the private Send under one mutex; stop extensions and
 * keep-alives use the socket directly.
 */
#include "service/status_reporter.h"

#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>
#include <ostream>

#include "base/whole_number.h"

namespace vela::service {
namespace {

class NotifyStatusReporter final : public StatusReporter {
 public:
  NotifyStatusReporter(std::unique_ptr<DatagramSender> socket, SteadyNow now,
                       std::chrono::microseconds watchdog)
      : socket_(std::move(socket)), now_(std::move(now)), watchdog_(watchdog) {}

  void Report(ServiceState state) override {
    std::lock_guard lock(mutex_);
    state_ = state;
    // Must be worked out before ready_sent_ changes. The flag is never cleared, so a return to
    // running after a pause or a refused stop is not a first one.
    const bool first_running = state == ServiceState::kRunning && !ready_sent_;
    ready_sent_ = ready_sent_ || first_running;
    Send(first_running);
  }

  void Refresh(std::string_view detail) override {
    std::lock_guard lock(mutex_);
    detail_.assign(detail);
    // The detail is stored before this check, so one offered while pending appears in the next
    // running report. Comparing with the text last sent, not last offered, lets a change held back
    // by the interval go out when it is offered again.
    if (state_ != ServiceState::kRunning || detail_ == sent_detail_) return;
    // A change within the interval waits for a later offer.
    if (now_() - last_running_sent_ < kRefreshInterval) return;
    Send(false);
  }

  void ExtendStop(std::chrono::microseconds more) override {
    // Takes no lock, as it reads only socket_, which is set once at construction.
    socket_->Send("EXTEND_TIMEOUT_USEC=" + std::to_string(more.count()));
  }

  std::optional<KeepAlive> Watchdog() const override {
    if (watchdog_.count() <= 0) return std::nullopt;
    return KeepAlive{watchdog_ / 2,
                     [socket = socket_] { socket->Send("WATCHDOG=1"); }};
  }

 private:
  // Caller holds mutex_.
  void Send(bool first_running) {
    // Only running messages show the detail. Noting it as sent in another state would make Refresh
    // skip a text that was never shown.
    if (state_ == ServiceState::kRunning) {
      last_running_sent_ = now_();
      sent_detail_ = detail_;
    }
    socket_->Send(NotifyMessage(state_, first_running, detail_));
  }

  // Shared with the watchdog's keep-alive, which may outlive the reporter.
  const std::shared_ptr<DatagramSender> socket_;
  const SteadyNow now_;
  const std::chrono::microseconds watchdog_;
  // Guards everything below: Report and Refresh come from different threads.
  std::mutex mutex_;
  ServiceState state_ = ServiceState::kStopped;
  bool ready_sent_ = false;
  std::string detail_;       // the last one offered
  std::string sent_detail_;  // the one the last running report carried
  // Not read before it is set: Refresh gets that far only in the running state, and Send fills
  // this in on the way there.
  std::chrono::steady_clock::time_point last_running_sent_{};
};

class ConsoleStatusReporter final : public StatusReporter {
 public:
  ConsoleStatusReporter(std::string name, std::ostream& err)
      : name_(std::move(name)), err_(err) {}

  void Report(ServiceState state) override {
    std::string line = name_;
    line.append(": ").append(StateText(state)).append("\n");
    err_.write(line.data(), static_cast<std::streamsize>(line.size()));
    err_.flush();
  }

 private:
  std::string name_;
  std::ostream& err_;
};

}  // namespace

std::string NotifyMessage(ServiceState state, bool first_running,
                          std::string_view detail) {
  std::string message = "STATUS=";
  message.append(StateText(state));
  if (state == ServiceState::kRunning && !detail.empty()) {
    message.append("; ").append(detail);
  }
  if (first_running) message.append("\nREADY=1");
  if (state == ServiceState::kStopPending) message.append("\nSTOPPING=1");
  return message;
}

std::chrono::microseconds WatchdogTimeout(const char* usec, const char* pid,
                                          pid_t self) {
  // Capping the parsed number at the signed maximum keeps the unsigned result from overflowing
  // when it becomes a duration.
  constexpr auto kMaxMicroseconds =
      std::numeric_limits<std::chrono::microseconds::rep>::max();
  constexpr auto kMaxPid = std::numeric_limits<pid_t>::max();
  const std::optional<uint64_t> microseconds =
      usec == nullptr ? std::nullopt
                      : ParseWholeNumber(usec, 1, kMaxMicroseconds);
  if (!microseconds) return {};
  // A PID that does not parse gives an empty optional, which equals no number, so "43x" counts as
  // another process.
  if (pid != nullptr &&
      ParseWholeNumber(pid, 1, kMaxPid) != static_cast<uint64_t>(self)) {
    return {};
  }
  return std::chrono::microseconds(*microseconds);
}

std::unique_ptr<StatusReporter> MakeNotifyStatusReporter(
    std::unique_ptr<DatagramSender> socket, SteadyNow now,
    std::chrono::microseconds watchdog) {
  return std::make_unique<NotifyStatusReporter>(std::move(socket),
                                                std::move(now), watchdog);
}

std::unique_ptr<StatusReporter> MakeConsoleStatusReporter(std::string name,
                                                          std::ostream& err) {
  return std::make_unique<ConsoleStatusReporter>(std::move(name), err);
}

}  // namespace vela::service
