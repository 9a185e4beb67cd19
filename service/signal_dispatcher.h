#pragma once

#include <atomic>
#include <functional>
#include <optional>
#include <thread>

#include "service/platform.h"

namespace vela::service {

// Blocks every asynchronous signal in the calling thread; threads started
// later inherit the mask, so control signals reach only the dispatcher's
// sigwait. Control signals that were inherited as ignored get their default
// action back. Call first in main, before any thread starts. Signals that
// faults raise (SIGSEGV, SIGBUS, ...) stay unblocked.
void BlockSignals();

// The control request a signal stands for: SIGTERM and SIGINT stop, SIGUSR1
// pause, SIGUSR2 continue, SIGHUP interrogate, SIGPWR shutdown, SIGRTMIN+n
// the custom control 128+n. nullopt for any other signal.
std::optional<int> ControlForSignal(int signal_number);

// A thread that takes the control signals with sigwaitinfo and hands each
// control to POST. The signals must be blocked in every thread (BlockSignals).
// The destructor stops the thread; signals that arrive later stay pending and
// are never handled.
class SignalDispatcher final : public ControlSource {
 public:
  explicit SignalDispatcher(std::function<void(int)> post);
  ~SignalDispatcher() override;

 private:
  void Dispatch();

  std::function<void(int)> post_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace vela::service
