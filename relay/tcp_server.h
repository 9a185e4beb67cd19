#pragma once

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "relay/connection.h"
#include "relay/handler_gate.h"
#include "relay/listener_heartbeat.h"
#include "relay/stack_pool.h"

namespace vela::relay {

// Descriptors that accepting leaves free for everything else.
inline constexpr int kDescriptorReserve = 64;

inline constexpr char kBindFailureMessage[] =
    "Could not bind socket. Address and port are already in use.";

// The relay listener: the listening sockets the service manager passed in
// (socket activation), or else an IPv4 socket on 0.0.0.0 and, where the
// system has IPv6, an IPv6-only socket on [::], both on the default port;
// one listener thread per socket, one thread per accepted connection, no
// limit but the descriptor table: accepting pauses while fewer than
// kDescriptorReserve descriptors would be left free, so that the handlers
// and the log still find some, and resumes once connections have ended. Control
// it (SetDefaultPort, SetActive, destruction) from one thread, never from a
// connection thread; Active() may be read from any thread.
class TcpServer {
 public:
  // Called once per request cycle on the connection's thread; false, or any
  // exception, closes the connection.
  using ExecuteHandler = std::function<bool(Connection&)>;

  explicit TcpServer(ExecuteHandler on_execute);
  ~TcpServer();  // deactivates when still active
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  // Told, on a listener thread, of each accepted connection that is closed
  // at once because no thread (or no stack for one) could be made for it,
  // with the reason. Must not throw. Set before activating.
  using DroppedHandler = std::function<void(std::string_view reason)>;

  // The port the next activation binds; 0 picks an ephemeral one.
  void SetDefaultPort(uint16_t port);
  // How long a reply may wait for the client to take it (SO_SNDTIMEO of
  // each connection accepted from now on); a connection that does not take
  // its reply in time is closed. 0, the default, waits without limit.
  void SetReplyTimeout(std::chrono::milliseconds timeout);
  void SetDroppedHandler(DroppedHandler on_dropped);
  // Call while inactive. From the next activation on, every listener
  // thread checks in with a heartbeat of PERIOD at least once per PERIOD,
  // and BEAT is called (on a listener thread) as ListenerHeartbeat says:
  // only while every listener thread goes round its loop, so a hung one
  // stops the beats.
  void SetHeartbeat(std::chrono::milliseconds period,
                    std::function<void()> beat);
  // true accepts on the passed-in sockets, or else binds (the default port)
  // and listens; throws Exception(kBindFailureMessage) when a socket cannot
  // be bound, or an Exception with the system's error text for another
  // set-up failure, and then leaves nothing open.
  // false stops the listener threads, closes the listening sockets (of
  // passed-in ones only our copies: the manager's stay open and queue the
  // connections that arrive meanwhile), shuts down every connection (waking
  // its blocked reads) and returns once every connection thread has ended. A
  // handler call that is running finishes and its reply is written before its
  // connection closes; a request read after the stop began reaches no handler.
  void SetActive(bool active);
  bool Active() const;
  // The port bound by the last activation.
  uint16_t BoundPort() const;
  // The connections being served now. Any thread.
  size_t ConnectionCount() const;

  // Runs write_entry with one descriptor more free than the connections
  // leave: the spare one the listener holds for this, closed just before
  // and taken again after (also when write_entry throws). For the log entry
  // of a stop, which must be written even when the table is full. Call it
  // from the controlling thread.
  void WithSpareDescriptor(const std::function<void()>& write_entry);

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
    TcpServer* server = nullptr;
  };

  void Activate();
  void Deactivate();
  std::vector<UniqueFd> OpenListeningSockets();
  void StopListeners();
  void ListenLoop(int listen_fd, size_t index);
  bool AcceptOne(int listen_fd);
  void StartConnection(UniqueFd fd);
  void Dropped(const char* what, int error) const;
  static void* ConnectionMain(void* slot);
  void Serve(Slot& slot) noexcept;
  void FinishConnection(Slot& slot);
  void JoinConnectionThreads(size_t count);
  void CloseStoppedConnections();

  const ExecuteHandler on_execute_;
  DroppedHandler on_dropped_;
  std::chrono::milliseconds reply_timeout_{0};
  UniqueFd spare_;  // /dev/null, or invalid when it could not be opened
  uint16_t default_port_ = 0;
  uint16_t bound_port_ = 0;
  std::atomic<bool> active_{false};
  std::vector<UniqueFd> listen_fds_;
  UniqueFd stop_fd_;  // an eventfd; readable once the listeners must stop
  std::vector<std::thread> listeners_;
  std::unique_ptr<ListenerHeartbeat> heartbeat_;  // none: nothing watches

  // Guards connections_ (the connections still being served; each slot owns
  // its socket and is erased, closing it, by its own thread at the end),
  // last_finished_ (the one ended connection thread not yet joined),
  // stopping_ (set while deactivating: connections_ then belongs to the
  // deactivating thread, which closes and joins), finished_ (the threads
  // ended since then, waiting for that thread to join them) and stacks_
  // (a stack is given back by whoever joined its thread).
  mutable std::mutex mutex_;
  std::condition_variable thread_finished_;
  std::list<Slot> connections_;
  std::optional<Ended> last_finished_;
  bool stopping_ = false;
  std::vector<Ended> finished_;
  StackPool stacks_;
};

// Raises the soft limit of open files to the hard limit, so that the number
// of connections is bounded by the system rather than by the default soft
// limit. Best effort; call once at start, before threads start.
void RaiseOpenFileLimit();

}  // namespace vela::relay
