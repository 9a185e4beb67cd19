#include "testing/eventually.h"

#include <algorithm>
#include <thread>

namespace vela::testing {

bool Eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds deadline) {
  using Clock = std::chrono::steady_clock;
  const auto end = Clock::now() + deadline;
  // Start fast, for what is nearly done, and back off, so that a condition
  // that reads files does not keep a core busy for a slow service.
  auto pause = std::chrono::milliseconds(1);
  while (!condition()) {
    if (Clock::now() > end) return false;
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(16));
  }
  return true;
}

}  // namespace vela::testing
