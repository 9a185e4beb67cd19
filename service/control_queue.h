#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

namespace vela::service {

// The service thread's queue of control requests: filled from the dispatcher
// thread, emptied by the service thread, in arrival order.
class ControlQueue {
 public:
  // Queues CODE, unless the queue is closed. Safe from any thread.
  void Post(int code);
  // The oldest queued code. With WAIT, blocks until one arrives; without,
  // returns nullopt when none is queued.
  std::optional<int> Take(bool wait);
  // Drops what is queued and ignores every later Post.
  void Close();

 private:
  std::mutex mutex_;  // guards codes_ and closed_
  std::condition_variable posted_;
  std::deque<int> codes_;
  bool closed_ = false;
};

}  // namespace vela::service
