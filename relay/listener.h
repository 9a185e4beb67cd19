#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "relay/listener_heartbeat.h"

namespace vela::relay {

// Descriptors that accepting leaves free for everything else.
inline constexpr int kDescriptorReserve = 64;

inline constexpr char kBindFailureMessage[] =
    "Could not bind socket. Address and port are already in use.";

// The relay's listening sockets and their accept loops: the sockets the
// service manager passed in (socket activation), or else an IPv4 socket on
// 0.0.0.0 and, where the system has IPv6, an IPv6-only socket on [::], both
// on the default port; one listener thread per socket, each handing every
// connection it accepts on. Accepting pauses while fewer than
// kDescriptorReserve descriptors would be left free, so that the handlers and
// the log still find some, and resumes once connections have ended.
//
// Control it (the setters, Start, Stop, WithSpareDescriptor, destruction)
// from one thread, never from a listener thread. Its state needs no lock: the
// controlling thread changes it only while no listener thread runs (Start
// before starting them, Stop after joining them), and the listener threads
// only read it.
class Listener {
 public:
  // Called on a listener thread with each accepted connection, on several
  // listener threads at once when there are several sockets. Must not throw.
  using AcceptedHandler = std::function<void(UniqueFd connection)>;

  explicit Listener(AcceptedHandler on_accepted);
  ~Listener();  // stops when still listening
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // The port the next Start binds; 0 picks an ephemeral one.
  void SetDefaultPort(uint16_t port);
  // Call while not listening. From the next Start on, every listener thread
  // checks in with a heartbeat of PERIOD at least once per PERIOD, and BEAT
  // is called (on a listener thread) as ListenerHeartbeat says: only while
  // every listener thread goes round its loop, so a hung one stops the beats.
  void SetHeartbeat(std::chrono::milliseconds period,
                    std::function<void()> beat);
  // Call while not listening. Accepts on the passed-in sockets, or else
  // binds (the default port) and listens; throws
  // Exception(kBindFailureMessage) when a socket cannot be bound, or an
  // Exception with the system's error text for another set-up failure, and
  // then leaves nothing open.
  void Start();
  // Call while listening. Stops the listener threads and closes the
  // listening sockets (of passed-in ones only our copies: the manager's stay
  // open and queue the connections that arrive meanwhile). Once it returns,
  // on_accepted is not called again until the next Start.
  void Stop();
  // The port bound by the last Start.
  uint16_t BoundPort() const;

  // Runs write_entry with one descriptor more free than the connections
  // leave: the spare one the listener holds for this, closed just before
  // and taken again after (also when write_entry throws). For the log entry
  // of a stop, which must be written even when the table is full.
  void WithSpareDescriptor(const std::function<void()>& write_entry);

 private:
  std::vector<UniqueFd> OpenListeningSockets();
  void ListenLoop(int listen_fd, size_t index);
  bool AcceptOne(int listen_fd);

  const AcceptedHandler on_accepted_;
  UniqueFd spare_;  // /dev/null, or invalid when it could not be opened
  uint16_t default_port_ = 0;
  uint16_t bound_port_ = 0;
  std::vector<UniqueFd> listen_fds_;
  UniqueFd stop_fd_;  // an eventfd, valid while listening; readable on Stop
  std::vector<std::thread> listeners_;
  std::unique_ptr<ListenerHeartbeat> heartbeat_;  // none: nothing watches
};

// Raises the soft limit of open files to the hard limit, so that the number
// of connections is bounded by the system rather than by the default soft
// limit. Best effort; call once at start, before threads start.
void RaiseOpenFileLimit();

}  // namespace vela::relay
