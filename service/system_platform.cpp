/*
 * Binds the Platform interface to the running system: syslog, a directory of units, the notify
 * socket and signals. The constructor reads the environment and keeps the results; the service
 * manager and the status reporter are later built from those stored values.
 */
#include "service/system_platform.h"

#include <unistd.h>

#include <cstdlib>

#include "base/clock.h"
#include "base/executable_path.h"
#include "service/datagram_socket.h"
#include "service/signal_dispatcher.h"

namespace vela::service {
namespace {

std::string Environment(const char* name, const char* fallback) {
  const char* value = std::getenv(name);
  // A variable set to an empty string counts as unset. The result is a copy, so later changes to
  // the environment do not reach it.
  return value != nullptr && *value != '\0' ? value : fallback;
}

class SystemPlatform final : public Platform {
 public:
  SystemPlatform()
      : event_log_(MakeSyslogEventLog(MakeUnixDatagramSender(Environment(
                                          "VELASMS_SYSLOG_SOCKET", "/dev/log")),
                                      SystemClock(),
                                      static_cast<int>(getpid()))),
        unit_dir_(Environment("VELASMS_UNIT_DIR", "/etc/systemd/system")),
        notify_socket_(Environment("NOTIFY_SOCKET", "")),
        watchdog_(WatchdogTimeout(std::getenv("WATCHDOG_USEC"),
                                  std::getenv("WATCHDOG_PID"), getpid())) {}

  EventLog& SystemEventLog() override { return *event_log_; }

  std::unique_ptr<ServiceManager> OpenServiceManager() override {
    return OpenUnitDirectory(unit_dir_);
  }

  std::unique_ptr<StatusReporter> ConnectToServiceManager() override {
    // Null means there is no notify socket to report to, so a caller must test the result before
    // using it.
    if (notify_socket_.empty()) return nullptr;
    return MakeNotifyStatusReporter(MakeUnixDatagramSender(notify_socket_),
                                    std::chrono::steady_clock::now, watchdog_);
  }

  std::unique_ptr<ControlSource> StartControls(
      std::function<void(int)> post) override {
    // The callback is moved into the dispatcher, which the caller then owns.
    return std::make_unique<SignalDispatcher>(std::move(post));
  }

  std::string ExecutablePath() override { return vela::ExecutablePath(); }

 private:
  std::unique_ptr<EventLog> event_log_;
  std::string unit_dir_;
  std::string notify_socket_;
  std::chrono::microseconds watchdog_;
};

}  // namespace

std::unique_ptr<Platform> MakeSystemPlatform() {
  return std::make_unique<SystemPlatform>();
}

}  // namespace vela::service
