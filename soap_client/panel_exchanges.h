#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "soap_client/http_transport.h"

namespace vela::soap_client {

// How long a transport that no call uses keeps its connections and handles.
inline constexpr std::chrono::milliseconds kIdleTransportKeep{
    std::chrono::seconds(5)};
// The most descriptors one call holds at once (a connection to the panel
// and libcurl's two), and those left over for the rest of the process (a
// log entry's file, a client being accepted).
inline constexpr size_t kDescriptorsPerCall = 3;
inline constexpr size_t kDescriptorsSpared = 16;

// Whether CALLS calls could have their descriptors now: the lowest free
// descriptor number (below it every one is taken), kDescriptorsPerCall for
// each and kDescriptorsSpared stay below the limit of open files. Any
// thread.
bool HasDescriptorsFor(size_t calls);

// The calls to the panel across the process: at most a set number at once,
// however many clients ask (the panel's queue and the service's descriptors
// both run out otherwise), each on a transport lent from one pool, so that a
// client connection between requests holds nothing of the panel's. Safe
// from any thread; create it with std::make_shared.
class PanelExchanges : public std::enable_shared_from_this<PanelExchanges> {
 public:
  // MAX_CALLS (above 0) calls at once, and no more than ROOM(calls) allows
  // (a call that would run the process out of descriptors waits as for a
  // slot), on transports made by MAKE_TRANSPORT(TIMEOUTS) when no idle one
  // is left; a transport left idle for IDLE_KEEP goes, with its connections
  // and handles, and idle ones go at once while the room is short.
  PanelExchanges(size_t max_calls, TransportFactory make_transport,
                 const Timeouts& timeouts,
                 std::chrono::milliseconds idle_keep = kIdleTransportKeep,
                 std::function<bool(size_t calls)> room = HasDescriptorsFor);
  ~PanelExchanges();
  PanelExchanges(const PanelExchanges&) = delete;
  PanelExchanges& operator=(const PanelExchanges&) = delete;

  // The transport of one call: it holds nothing until its first exchange,
  // which first takes a slot, in turn with the calls that wait before it,
  // for as long as the call's budget (from StartDeadline; a whole
  // Timeouts::total before any) allows, and otherwise throws the time-out
  // failure of ThrowTimedOut for its URL and action. The exchanges then go
  // to a pooled transport under the same budget. The slot and the transport
  // go back when the result is destroyed. Used by one thread at a time.
  // Throws nothing; the first exchange throws what MAKE_TRANSPORT throws.
  std::unique_ptr<HttpTransport> NewCallTransport();

  // Calls holding a slot, and transports waiting for one.
  size_t Busy() const;
  size_t Idle() const;
  // How often the thread that releases idle transports has woken.
  size_t ReaperWakeups() const;

 private:
  using Clock = std::chrono::steady_clock;
  class CallTransport;
  struct Waiter {
    std::condition_variable turn;  // signalled when it may be its turn
  };
  struct IdleTransport {
    std::unique_ptr<HttpTransport> transport;
    Clock::time_point since;
  };

  // A slot and a transport for a call that must have them by DEADLINE.
  std::unique_ptr<HttpTransport> Take(Clock::time_point deadline,
                                      std::string_view url,
                                      std::string_view action_field);
  // An idle transport or a new one for a call that busy_ counts already;
  // LOCK holds mutex_ and is unlocked on the way out.
  std::unique_ptr<HttpTransport> Lend(std::unique_lock<std::mutex>& lock);
  // Takes back TRANSPORT (null when the call never got one made) and its
  // slot, which goes to the first waiting call.
  void Give(std::unique_ptr<HttpTransport> transport) noexcept;
  // With mutex_ held: whether one more call may start now; and waking the
  // first waiting call to look.
  bool MayStart() const;
  void FreeSlot() noexcept;
  void WakeFirst() noexcept;
  void ReleaseIdle();  // the reaper thread's loop

  const size_t max_calls_;
  const TransportFactory make_transport_;
  const Timeouts timeouts_;
  const std::chrono::milliseconds idle_keep_;
  const std::function<bool(size_t)> room_;
  // Guards the slots (busy_ and the waiting calls, first come first), the
  // idle transports (oldest first), the reaper's state and stopping_;
  // idle_changed_ wakes the reaper, only when a transport given back would
  // expire before reaper_wakes_at_ (a wake-up per call would cost a context
  // switch each).
  mutable std::mutex mutex_;
  size_t busy_ = 0;
  std::list<Waiter*> waiting_;
  std::vector<IdleTransport> idle_;
  std::condition_variable idle_changed_;
  // When the reaper looks at idle_ next: time_point::max() while it waits
  // untimed, time_point::min() while it runs (it looks again before it
  // waits).
  Clock::time_point reaper_wakes_at_ = Clock::time_point::min();
  size_t reaper_wakeups_ = 0;
  bool stopping_ = false;
  std::thread reaper_;  // started with the first call
};

}  // namespace vela::soap_client
