#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"
#include "relay/connection.h"
#include "relay/handler_gate.h"
#include "relay/stack_pool.h"

namespace vela::relay {

// The threads that serve the accepted connections: one per connection, no
// limit but the system's, each on a stack from a pool, running request
// cycles until the handler or the client ends the connection. An ended thread
// is joined by the next one to end, so that serving for days leaves at most
// one thread not joined; StopAll ends and joins them all.
//
// Start is called on the listener threads; Count and Started on any thread;
// the setters, StopAll and destruction on the controlling thread, never on a
// connection thread.
class ConnectionThreads {
 public:
  // Called once per request cycle on the connection's thread; false, or any
  // exception, closes the connection.
  using ExecuteHandler = std::function<bool(Connection&)>;
  // Told, on the thread that called Start, of each connection that is closed
  // at once because no thread (or no stack for one) could be made for it,
  // with the reason. Must not throw.
  using DroppedHandler = std::function<void(std::string_view reason)>;

  explicit ConnectionThreads(ExecuteHandler on_execute);
  ~ConnectionThreads();  // stops every connection still served
  ConnectionThreads(const ConnectionThreads&) = delete;
  ConnectionThreads& operator=(const ConnectionThreads&) = delete;

  // How long a reply may wait for the client to take it (SO_SNDTIMEO of
  // each connection started from now on); a connection that does not take
  // its reply in time is closed. 0, the default, waits without limit. Set,
  // like the dropped handler, while no Start call runs.
  void SetReplyTimeout(std::chrono::milliseconds timeout);
  void SetDroppedHandler(DroppedHandler on_dropped);

  // Serves CONNECTION on a thread of its own, or closes it at once and tells
  // the dropped handler. Several threads may call it at once, never while
  // StopAll runs.
  void Start(UniqueFd connection);
  // Shuts down every connection (waking its blocked reads) and returns once
  // every connection thread has ended. A handler call that is running
  // finishes and its reply is written before its connection closes; a
  // request read after the stop began reaches no handler. Call once no Start
  // call runs; Start may be called again after it returns.
  void StopAll();

  // The connections being served now.
  size_t Count() const;
  // The connections served since construction, those being served now
  // included.
  uint64_t Started() const noexcept { return started_.load(); }

 private:
  // A connection thread that has ended, and the stack it ran on.
  struct Ended {
    pthread_t thread;
    void* stack;
  };
  struct Slot {
    UniqueFd fd;
    HandlerGate gate;
    Ended thread{};
    std::list<Slot>::iterator self;
    ConnectionThreads* owner = nullptr;
  };

  int StartThread(UniqueFd fd, pthread_attr_t& attributes);
  void Dropped(const char* what, int error) const;
  static void* ThreadMain(void* slot);
  void Serve(Slot& slot) noexcept;
  void Finish(Slot& slot);
  void JoinStopped(size_t count);
  void CloseStopped();

  const ExecuteHandler on_execute_;
  DroppedHandler on_dropped_;
  std::chrono::milliseconds reply_timeout_{0};

  // Guards connections_ (the connections still being served; each slot owns
  // its socket and is erased, closing it, by its own thread at the end),
  // last_finished_ (the one ended connection thread not yet joined),
  // stopping_ (set while StopAll runs: connections_ then belongs to its
  // thread, which closes and joins), finished_ (the threads ended since then,
  // waiting for that thread to join them) and stacks_ (a stack is given back
  // by whoever joined its thread).
  mutable std::mutex mutex_;
  std::condition_variable thread_finished_;
  std::list<Slot> connections_;
  std::optional<Ended> last_finished_;
  bool stopping_ = false;
  std::vector<Ended> finished_;
  StackPool stacks_;
  std::atomic<uint64_t> started_{0};
};

}  // namespace vela::relay
