/*
 * Maps each service state to the fixed words that status reports carry.
 */
#include "service/service_state.h"

namespace vela::service {

std::string_view StateText(ServiceState state) {
  switch (state) {
    case ServiceState::kStopped:
      return "stopped";
    case ServiceState::kStartPending:
      return "start pending";
    case ServiceState::kStopPending:
      return "stop pending";
    case ServiceState::kRunning:
      return "running";
    case ServiceState::kContinuePending:
      return "continue pending";
    case ServiceState::kPausePending:
      return "pause pending";
    case ServiceState::kPaused:
      return "paused";
  }
  // Reached only by a value outside the enumerators; the switch has no default label, so a
  // compiler can warn about an enumerator it lacks.
  return "unknown";
}

}  // namespace vela::service
