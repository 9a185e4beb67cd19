#pragma once

#include <chrono>
#include <optional>

#include "service/service_state.h"
#include "service/status_reporter.h"

namespace vela::service {

// How much more time a stop asks for at once; it asks again when half of it
// is left, so a process that hangs loses its extension soon.
inline constexpr std::chrono::seconds kStopExtensionStep{10};

// When a pending stop asks the service manager for more time. A stop waits
// for the calls in flight, each bounded by its own time-outs; ALLOWANCE is
// the longest any of them may still take when the stop begins. The stop
// asks for kStopExtensionStep at a time until ALLOWANCE after its start,
// and never beyond; then the service manager's own stop time-out (counted
// from the stop's start) holds again. Use from one thread.
class StopExtender {
 public:
  StopExtender(std::chrono::microseconds allowance, SteadyNow now);

  // Called a few times a second with the service's state; the time to ask
  // for now, if a request is due. A stop begins with the first call in stop
  // pending and ends with the first call in another state.
  std::optional<std::chrono::microseconds> Due(ServiceState state);

 private:
  const std::chrono::microseconds allowance_;
  const SteadyNow now_;
  bool stopping_ = false;
  bool done_ = false;  // the last request reached the deadline
  std::chrono::steady_clock::time_point deadline_{};
  std::chrono::steady_clock::time_point next_{};
};

}  // namespace vela::service
