/*
 * Spaces out a pending stop's requests for more time: the first call in stop pending fixes the
 * deadline, and later calls ask until it is covered.
 */
#include "service/stop_extension.h"

#include <utility>

namespace vela::service {

StopExtender::StopExtender(std::chrono::microseconds allowance, SteadyNow now)
    : allowance_(allowance), now_(std::move(now)) {}

std::optional<std::chrono::microseconds> StopExtender::Due(ServiceState state) {
  if (state != ServiceState::kStopPending) {
    stopping_ = false;
    return std::nullopt;
  }
  const auto now = now_();
  if (!stopping_) {
    stopping_ = true;
    done_ = allowance_.count() <= 0;
    deadline_ = now + allowance_;
    next_ = now;
  }
  if (done_ || now < next_) return std::nullopt;
  const auto left =
      std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - now);
  // With an allowance of 12 s, the call at 0 s yields 10 s and the one at 5 s the last 7 s.
  if (left <= kStopExtensionStep) {
    done_ = true;
    if (left.count() <= 0) return std::nullopt;
    return left;
  }
  next_ = now + kStopExtensionStep / 2;
  return kStopExtensionStep;
}

}  // namespace vela::service
