#pragma once

#include <functional>
#include <memory>
#include <string>

#include "service/event_log.h"
#include "service/service_manager.h"
#include "service/status_reporter.h"

namespace vela::service {

// Delivers control requests while it exists; destroying it stops delivery.
class ControlSource {
 public:
  virtual ~ControlSource() = default;
};

// What the application needs of the operating system, so that its modes can
// be run against fakes. Used from the main thread.
class Platform {
 public:
  virtual ~Platform() = default;
  // The system event log; lives as long as the platform.
  virtual EventLog& SystemEventLog() = 0;
  // Opens the service manager's registry of services for (un)installing.
  // Throws when it cannot be opened (a missing or unwritable unit directory).
  virtual std::unique_ptr<ServiceManager> OpenServiceManager() = 0;
  // The service manager's status channel, or nullptr when the process was
  // not started by the service manager.
  virtual std::unique_ptr<StatusReporter> ConnectToServiceManager() = 0;
  // Starts handing control requests to POST (from another thread).
  virtual std::unique_ptr<ControlSource> StartControls(
      std::function<void(int)> post) = 0;
  // The executable's full path. Throws vela::Exception when unknown.
  virtual std::string ExecutablePath() = 0;
};

}  // namespace vela::service
