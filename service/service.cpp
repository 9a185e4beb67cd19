/*
 * Runs a service's lifecycle on a thread of its own while the calling thread waits. Control codes
 * from other threads pass through a queue, and the service thread takes them one at a time and
 * turns each into a hook call between two state changes. A second thread offers the live counters
 * and asks for more time during a stop. The state and the terminated flag are atomic, since
 * several threads read them.
 */
#include "service/service.h"

#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "service/stop_extension.h"

namespace vela::service {
namespace {

// The message of the exception being handled.
std::string CurrentExceptionMessage() {
  // Rethrowing works only while an exception is being handled, so this may be called only from a
  // catch block.
  try {
    throw;
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown exception";
  }
}

std::string StepFailure(std::string_view step, const std::string& message) {
  std::string text = "Service failed on ";
  text.append(step).append(": ").append(message);
  return text;
}

// A custom code is named by its number: code 130 with the message "x" gives "Service failed in
// custom message(130): x".
std::string ControlFailure(int code, const std::string& message) {
  switch (code) {
    case kControlStop:
      return StepFailure("stop", message);
    case kControlPause:
      return StepFailure("pause", message);
    case kControlContinue:
      return StepFailure("continue", message);
    case kControlInterrogate:
      return StepFailure("interrogate", message);
    case kControlShutdown:
      return StepFailure("shutdown", message);
    default:
      return "Service failed in custom message(" + std::to_string(code) +
             "): " + message;
  }
}

// How often the refresh thread offers the counters; the reporter limits
// what it sends.
constexpr std::chrono::milliseconds kRefreshPoll{250};

}  // namespace

TService::TService(std::string name) : name_(std::move(name)) {}

TService::~TService() = default;

void TService::ProcessRequests(bool wait_for_message) {
  while (!Terminated()) {
    // A paused service thread is suspended until the next control arrives.
    const bool paused = Status() == ServiceState::kPaused;
    const std::optional<int> code = controls_.Take(wait_for_message || paused);
    if (!code) return;
    HandleControl(*code);
    // A handled pause keeps the loop here, waiting, and a later continue sets the state to running
    // and lets the call return to ServiceExecute. Without this test the service's work would go on
    // during the pause.
    if (wait_for_message && Status() != ServiceState::kPaused) return;
  }
}

void TService::LogMessage(std::string_view message) const {
  if (EventLog* log = event_log_.load()) log->LogError(name_, message);
}

void TService::LogWarning(std::string_view message) const {
  if (EventLog* log = event_log_.load()) log->LogWarning(name_, message);
}

void TService::Controller(int code) { controls_.Post(code); }

RunOutcome TService::Run(StatusReporter& status, EventLog& event_log) {
  // Both pointers are set before the threads start, because SetStatus and the refresh thread use
  // the reporter without a null check.
  status_reporter_ = &status;
  event_log_ = &event_log;
  SetStatus(ServiceState::kStartPending);
  RunOutcome outcome = RunOutcome::kEnded;
  std::jthread refresher(
      [this](const std::stop_token& stop) { RefreshStatus(stop); });
  // The thread writes outcome by reference; it is read only after the join, so it needs no lock.
  std::thread service_thread([this, &outcome] { outcome = ServiceThread(); });
  service_thread.join();
  // The refresh thread ends before the stopped report, so no counters or requests for more time
  // can follow it.
  refresher.request_stop();
  refresher.join();
  controls_.Close();
  SetStatus(ServiceState::kStopped);
  return outcome;
}

std::optional<KeepAlive> TService::Watchdog() const {
  return status_reporter_ != nullptr ? status_reporter_->Watchdog()
                                     : std::nullopt;
}

// Also asks for the time a pending stop needs: ServiceStop blocks the
// service thread until the calls in flight have ended.
void TService::RefreshStatus(const std::stop_token& stop) {
  StopExtender extender(stop_allowance_, std::chrono::steady_clock::now);
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  for (;;) {
    // The predicate is always false, so the wait ends by the timeout or by the stop request, which
    // wakes it at once. The mutex guards no data; the wait merely needs a lock.
    wake.wait_for(lock, stop, kRefreshPoll, [] { return false; });
    if (stop.stop_requested()) return;
    status_reporter_->Refresh(StatusDetail());
    if (const auto more = extender.Due(Status())) {
      status_reporter_->ExtendStop(*more);
    }
  }
}

void TService::ServiceExecute() {
  while (!Terminated()) ProcessRequests(true);
}

RunOutcome TService::ServiceThread() {
  SetStatus(ServiceState::kStartPending);
  bool started = true;
  try {
    ServiceStart(started);
  } catch (...) {
    LogMessage(StepFailure("start", CurrentExceptionMessage()));
    return RunOutcome::kStartFailed;
  }
  // A refused start ends with the same outcome as a failed one but writes no log entry.
  if (!started) return RunOutcome::kStartFailed;
  SetStatus(ServiceState::kRunning);
  RunOutcome outcome = RunOutcome::kEnded;
  try {
    ServiceExecute();
  } catch (...) {
    // Unlike a failed start, a failed execute step does not return here: the queued requests still
    // get their turn.
    LogMessage(StepFailure("execute", CurrentExceptionMessage()));
    outcome = RunOutcome::kExecuteFailed;
  }
  // Requests still queued are handled without waiting; once the thread is
  // marked terminated there are none to handle (a second stop is dropped).
  ProcessRequests(false);
  return outcome;
}

void TService::HandleControl(int code) {
  // The state before the request, to return to when a hook refuses or throws. A pause refused
  // while running thus goes from pause pending back to running.
  const ServiceState former = Status();
  try {
    switch (code) {
      case kControlStop:
        DoStop(former);
        break;
      case kControlPause:
        DoPause(former);
        break;
      case kControlContinue:
        DoContinue(former);
        break;
      case kControlShutdown:
        DoShutdown();
        break;
      case kControlInterrogate:
        DoInterrogate();
        break;
      default:
        ServiceCustomControl(code);
        break;
    }
  } catch (...) {
    // DoShutdown marks the thread terminated before its hook runs, so a failing shutdown cannot be
    // taken back and the state stays stop pending.
    if (code != kControlShutdown) SetStatus(former);
    LogMessage(ControlFailure(code, CurrentExceptionMessage()));
  }
}

void TService::DoStop(ServiceState former) {
  SetStatus(ServiceState::kStopPending);
  bool stopped = true;
  ServiceStop(stopped);
  if (stopped) {
    // Set only after ServiceStop has agreed. If it throws, this line is skipped, HandleControl
    // restores the former state and the service runs on.
    terminated_ = true;
  } else {
    SetStatus(former);
  }
}

void TService::DoPause(ServiceState former) {
  SetStatus(ServiceState::kPausePending);
  bool paused = true;
  ServicePause(paused);
  SetStatus(paused ? ServiceState::kPaused : former);
}

void TService::DoContinue(ServiceState former) {
  SetStatus(ServiceState::kContinuePending);
  bool continued = true;
  ServiceContinue(continued);
  SetStatus(continued ? ServiceState::kRunning : former);
}

void TService::DoShutdown() {
  SetStatus(ServiceState::kStopPending);
  // Shutdown has no way to refuse, so the end is settled before the hook is called.
  terminated_ = true;
  ServiceShutdown();
}

void TService::DoInterrogate() {
  ServiceInterrogate();
  // Reports the unchanged state again, as the answer to the interrogation.
  SetStatus(Status());
}

void TService::SetStatus(ServiceState state) {
  status_ = state;
  // So that every running report, the first one too, shows the counters.
  if (state == ServiceState::kRunning) {
    status_reporter_->Refresh(StatusDetail());
  }
  status_reporter_->Report(state);
}

}  // namespace vela::service
