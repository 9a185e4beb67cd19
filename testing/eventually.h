#pragma once

#include <chrono>
#include <functional>

namespace vela::testing {

// How long any wait of a test lasts before it gives up: generous, as
// sanitizer builds on a small machine are slow. A passing test never waits
// that long.
inline constexpr std::chrono::seconds kDeadline{60};

// Polls `condition` until it holds (true) or `deadline` has passed (false).
// The condition runs on the calling thread only.
bool Eventually(const std::function<bool()>& condition,
                std::chrono::milliseconds deadline = kDeadline);

}  // namespace vela::testing
