#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>

#include "relay/connection.h"
#include "relay/connection_threads.h"
#include "relay/listener.h"

namespace vela::relay {

// The relay listener: a Listener whose accepted connections are served by
// ConnectionThreads. Listening sockets as Listener says, one thread per
// connection, no limit but the descriptor table: accepting pauses while
// fewer than kDescriptorReserve descriptors would be left free, and resumes
// once connections have ended. Control it (the setters, SetActive,
// WithSpareDescriptor, destruction) from one thread, never from a connection
// thread; Active(), ConnectionCount() and ConnectionsServed() may be read
// from any thread.
class TcpServer {
 public:
  // Called once per request cycle on the connection's thread; false, or any
  // exception, closes the connection.
  using ExecuteHandler = ConnectionThreads::ExecuteHandler;
  // Told, on a listener thread, of each accepted connection that is closed
  // at once because no thread (or no stack for one) could be made for it,
  // with the reason. Must not throw. Set before activating.
  using DroppedHandler = ConnectionThreads::DroppedHandler;

  explicit TcpServer(ExecuteHandler on_execute);
  ~TcpServer();  // deactivates when still active
  TcpServer(const TcpServer&) = delete;
  TcpServer& operator=(const TcpServer&) = delete;

  // The port the next activation binds; 0 picks an ephemeral one.
  void SetDefaultPort(uint16_t port);
  // How long a reply may wait for the client to take it (SO_SNDTIMEO of
  // each connection accepted from now on); a connection that does not take
  // its reply in time is closed. 0, the default, waits without limit. Set
  // before activating.
  void SetReplyTimeout(std::chrono::milliseconds timeout);
  void SetDroppedHandler(DroppedHandler on_dropped);
  // Call while inactive; the listener threads' heartbeat, as
  // Listener::SetHeartbeat says.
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
  // true from a successful activation until a deactivation has returned.
  bool Active() const;
  // The port bound by the last activation.
  uint16_t BoundPort() const;
  // The connections being served now.
  size_t ConnectionCount() const;
  // The connections served since construction, those being served now
  // included.
  uint64_t ConnectionsServed() const noexcept;

  // Runs write_entry with one descriptor more free than the connections
  // leave, as Listener::WithSpareDescriptor says. For the log entry of a
  // stop, which must be written even when the table is full.
  void WithSpareDescriptor(const std::function<void()>& write_entry);

 private:
  // Declared first, destroyed last: the listener threads start connections
  // on it until the listener has stopped.
  ConnectionThreads threads_;
  Listener listener_;
  std::atomic<bool> active_{false};
};

}  // namespace vela::relay
