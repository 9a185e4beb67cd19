/*
 * Collects check-ins under one mutex and calls beat_ from the Alive call that finds the round
 * complete and the last beat half a period old.
 */
#include "relay/listener_heartbeat.h"

#include <utility>

namespace vela::relay {

ListenerHeartbeat::ListenerHeartbeat(std::chrono::milliseconds period,
                                     std::function<void()> beat, Now now)
    : period_(period), beat_(std::move(beat)), now_(std::move(now)) {}

void ListenerHeartbeat::Watch(size_t loops) {
  std::lock_guard lock(mutex_);
  checked_in_.assign(loops, false);
  missing_ = loops;
  beaten_ = false;
}

void ListenerHeartbeat::Alive(size_t loop) {
  std::lock_guard lock(mutex_);
  if (loop >= checked_in_.size()) return;
  if (!checked_in_[loop]) {
    checked_in_[loop] = true;
    --missing_;
  }
  if (missing_ > 0) return;
  const Clock::time_point now = now_();
  // Keeps the round complete: with a 1000 ms period, a round full after 400 ms beats at the next
  // check-in from 500 ms on.
  if (beaten_ && now - last_beat_ < period_ / 2) return;
  checked_in_.assign(checked_in_.size(), false);
  missing_ = checked_in_.size();
  beaten_ = true;
  last_beat_ = now;
  beat_();
}

}  // namespace vela::relay
