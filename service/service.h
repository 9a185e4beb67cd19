#pragma once

#include <atomic>
#include <chrono>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "service/control_queue.h"
#include "service/event_log.h"
#include "service/service_state.h"
#include "service/status_reporter.h"

namespace vela::service {

// How a run of the service ended. A failed start or execute step makes the
// process exit with 1, so that the service manager marks the unit failed.
enum class RunOutcome { kEnded, kStartFailed, kExecuteFailed };

// The base of a service: its lifecycle hooks, its state, and the service
// thread that runs the hooks and every control request, one at a time.
class TService {
 public:
  // NAME is the service's name, its display name and its event log source.
  explicit TService(std::string name);
  virtual ~TService();
  TService(const TService&) = delete;
  TService& operator=(const TService&) = delete;

  const std::string& Name() const noexcept { return name_; }
  // The current state. Any thread.
  ServiceState Status() const noexcept { return status_.load(); }
  // True once the service thread has been marked to end. Any thread.
  bool Terminated() const noexcept { return terminated_.load(); }

  // Service thread only (ServiceExecute's loop). With WAIT_FOR_MESSAGE: waits
  // for the next control request and handles it. Without: handles the queued
  // ones and returns. While paused, the thread waits here for the control
  // that ends the pause. Returns at once once Terminated().
  void ProcessRequests(bool wait_for_message);

  // One error entry in the system event log under Name(). During Run only.
  void LogMessage(std::string_view message) const;
  // One warning entry, likewise. Any thread.
  void LogWarning(std::string_view message) const;

  // The control handler: queues CODE (kControlStop, ..., custom codes) for
  // the service thread. Codes that arrive while start is pending are handled
  // once the service runs; codes after the service has ended are ignored.
  // Safe from any thread.
  void Controller(int code);

  // The live counters shown after "running" in the service manager's status
  // line, in words; empty shows none (the default). Called on the service
  // thread and on a refresh thread while Run runs; must not throw.
  virtual std::string StatusDetail() const { return {}; }

  // How long the work in flight when a stop begins may still take (for the
  // relay: the longest panel call and its reply). While the stop waits for
  // it, the service manager is asked for more time (StopExtender) up to
  // that long. Zero, the default, asks for none. Call before Run.
  void SetStopAllowance(std::chrono::microseconds allowance) {
    stop_allowance_ = allowance;
  }

  // For the application: calls ServiceCreate, whose failure is the caller's
  // to report.
  void Create() { ServiceCreate(); }

  // Runs the service to its end: reports start pending, runs the service
  // thread (start, running, execute, control requests) and waits for it,
  // then reports stopped. Meanwhile a refresh thread offers StatusDetail()
  // to STATUS a few times a second. A hook's failure goes to EVENT_LOG as
  // "Service failed on <step>: <message>". Call once, from the main thread;
  // STATUS and EVENT_LOG must outlive the object. Throws std::system_error when
  // the service thread cannot be started.
  RunOutcome Run(StatusReporter& status, EventLog& event_log);

 protected:
  // The watchdog of the service manager the service runs under, if one
  // watches. During Run only (from the hooks).
  std::optional<KeepAlive> Watchdog() const;

  // The lifecycle hooks. ServiceCreate runs on the main thread, the others on
  // the service thread. Each may throw; the boolean out-parameters come in as
  // true, and false refuses the step without a failure report.
  virtual void ServiceCreate() {}
  virtual void ServiceStart(bool&) {}
  // The service's work; returns once Terminated(). The default handles
  // control requests until then.
  virtual void ServiceExecute();
  virtual void ServiceStop(bool&) {}
  virtual void ServicePause(bool&) {}
  virtual void ServiceContinue(bool&) {}
  virtual void ServiceShutdown() {}
  virtual void ServiceInterrogate() {}
  virtual void ServiceCustomControl(int) {}

 private:
  RunOutcome ServiceThread();
  void RefreshStatus(const std::stop_token& stop);
  void HandleControl(int code);
  void DoStop(ServiceState former);
  void DoPause(ServiceState former);
  void DoContinue(ServiceState former);
  void DoShutdown();
  void DoInterrogate();
  void SetStatus(ServiceState state);

  const std::string name_;
  ControlQueue controls_;
  std::atomic<ServiceState> status_{ServiceState::kStopped};
  std::atomic<bool> terminated_{false};
  // Set by Run before the service thread starts.
  StatusReporter* status_reporter_ = nullptr;
  std::chrono::microseconds stop_allowance_{0};
  std::atomic<EventLog*> event_log_{nullptr};
};

}  // namespace vela::service
