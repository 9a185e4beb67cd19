/*
 * Passes control codes between threads through a locked deque; a condition variable wakes a
 * waiting taker.
 */
#include "service/control_queue.h"

namespace vela::service {

void ControlQueue::Post(int code) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    codes_.push_back(code);
  }
  posted_.notify_one();
}

std::optional<int> ControlQueue::Take(bool wait) {
  std::unique_lock lock(mutex_);
  // The predicate is checked under the lock, so a spurious wake-up goes back to waiting.
  if (wait) posted_.wait(lock, [this] { return !codes_.empty(); });
  if (codes_.empty()) return std::nullopt;
  const int code = codes_.front();
  codes_.pop_front();
  return code;
}

void ControlQueue::Close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  codes_.clear();
}

}  // namespace vela::service
