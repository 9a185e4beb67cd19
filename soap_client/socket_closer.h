#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>

namespace vela::soap_client {

// Closes sockets on a thread of its own. Closing a loopback or nearby
// connection costs the closer the peer's half of the shutdown and the
// peer's wake-up; a call whose next step (reading what the closed
// connection brought) need not wait for that hands the close over, and
// waits for it only before it opens its next connection, so that the panel
// still sees one connection of the call at a time. Safe from any thread.
class SocketCloser {
 public:
  // What one holder of handed sockets waits on; one socket at a time.
  class Ticket {
   public:
    Ticket() = default;
    ~Ticket();  // waits for the close
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;

    // Returns once the socket handed with this ticket, if any, is closed.
    void AwaitClosed();

   private:
    friend class SocketCloser;
    // The closer while a socket of this ticket waits to be closed.
    std::atomic<SocketCloser*> closer_ = nullptr;
  };

  // The process's closer; its thread starts with the first socket handed.
  static SocketCloser& Instance();

  SocketCloser(const SocketCloser&) = delete;
  SocketCloser& operator=(const SocketCloser&) = delete;

  // Takes SOCKET to close it on the closer's thread, with TICKET (whose
  // earlier socket is closed first), when that thread has nothing else to
  // close; returns false and leaves SOCKET open otherwise, and when the
  // thread cannot be started.
  bool Hand(int socket, Ticket& ticket);

 private:
  SocketCloser() = default;
  ~SocketCloser() = default;  // never: its thread lives with the process
  void Run();

  // Guards the socket waiting to be closed, its ticket, and whether the
  // thread runs; work_ wakes the thread, closed_ the tickets' holders.
  std::mutex mutex_;
  std::condition_variable work_;
  std::condition_variable closed_;
  int socket_ = -1;
  Ticket* ticket_ = nullptr;
  bool started_ = false;
};

}  // namespace vela::soap_client
