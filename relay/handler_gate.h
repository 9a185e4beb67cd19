#pragma once

#include <atomic>
#include <cstdint>

namespace vela::relay {

// Settles, for one connection, the race between a request reaching its
// handler and the listener stopping: a request whose handler call has begun
// is finished and answered, one that has not begun never is. Any thread.
class HandlerGate {
 public:
  // Before a handler call, on the connection's thread; false once the stop
  // has begun, and the call must not be made.
  bool Enter() {
    uint8_t expected = kIdle;
    return state_.compare_exchange_strong(expected, kBusy);
  }
  // After the call's reply is written, on the connection's thread; false
  // when the stop began meanwhile, and the connection must end.
  bool Leave() {
    uint8_t expected = kBusy;
    state_.compare_exchange_strong(expected, kIdle);
    return expected != kClosed;
  }
  // On the stopping thread; true when no handler call is running, so that
  // the connection's reads may be broken off at once.
  bool Close() { return state_.exchange(kClosed) != kBusy; }

 private:
  static constexpr uint8_t kIdle = 0;
  static constexpr uint8_t kBusy = 1;
  static constexpr uint8_t kClosed = 2;
  std::atomic<uint8_t> state_{kIdle};
};

}  // namespace vela::relay
