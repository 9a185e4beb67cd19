#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace vela::relay {

// Tells a watchdog that the listener is alive, from the listener's own
// loops: a hung loop stops the beats, so the watchdog sees the hang.
class ListenerHeartbeat {
 public:
  using Clock = std::chrono::steady_clock;
  using Now = std::function<Clock::time_point()>;

  // BEAT tells the watchdog; PERIOD is the most time the watchdog should
  // see between two beats.
  ListenerHeartbeat(std::chrono::milliseconds period,
                    std::function<void()> beat, Now now = Clock::now);

  std::chrono::milliseconds Period() const { return period_; }

  // From now on LOOPS loops, numbered from 0, take part; none has checked in.
  // Call before the loops start.
  void Watch(size_t loops);

  // Loop LOOP is alive now. Beats (on the calling thread) once every loop
  // has checked in since the last beat and half a period has passed since
  // it (the first beat waits for the loops only). So while each loop checks
  // in at least once per period, beats come at most a period apart, and a
  // busy listener beats no more than twice per period. Any thread.
  void Alive(size_t loop);

 private:
  const std::chrono::milliseconds period_;
  const std::function<void()> beat_;
  const Now now_;
  // Guards everything below: each listener thread checks in.
  std::mutex mutex_;
  std::vector<bool> checked_in_;
  size_t missing_ = 0;
  bool beaten_ = false;
  Clock::time_point last_beat_{};
};

}  // namespace vela::relay
