/*
 * One slot, guarded by mutex_, passes a descriptor from the calling thread to a detached worker.
 * Hand fills the slot and marks the ticket, Run closes the descriptor and then clears both, and
 * AwaitClosed blocks until its ticket is cleared.
 */
#include "soap_client/socket_closer.h"

#include <unistd.h>

#include <system_error>
#include <thread>

namespace vela::soap_client {

SocketCloser::Ticket::~Ticket() { AwaitClosed(); }

void SocketCloser::Ticket::AwaitClosed() {
  // Cleared under the closer's mutex, which the wait holds.
  SocketCloser* const closer = closer_.load();
  if (closer == nullptr) return;
  std::unique_lock lock(closer->mutex_);
  closer->closed_.wait(lock, [this] { return closer_.load() == nullptr; });
}

SocketCloser& SocketCloser::Instance() {
  // Never destroyed: a connection thread may hand a socket over while the
  // process ends.
  static SocketCloser* const kCloser = new SocketCloser;
  return *kCloser;
}

bool SocketCloser::Hand(int socket, Ticket& ticket) {
  // Must come before mutex_ is taken: AwaitClosed locks it too, and std::mutex is not recursive.
  ticket.AwaitClosed();
  {
    std::lock_guard lock(mutex_);
    if (socket_ != -1) return false;
    if (!started_) {
      try {
        std::thread([this] { Run(); }).detach();
      } catch (const std::system_error&) {
        return false;
      }
      started_ = true;
    }
    socket_ = socket;
    ticket_ = &ticket;
    ticket.closer_ = this;
  }
  work_.notify_one();
  return true;
}

void SocketCloser::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    work_.wait(lock, [this] { return socket_ != -1; });
    const int socket = socket_;
    // The slot stays occupied during the unlocked close, so a Hand with another ticket returns
    // false meanwhile instead of overwriting socket_.
    lock.unlock();
    ::close(socket);
    lock.lock();
    socket_ = -1;
    // The holder may destroy the ticket as soon as it sees this store, so nothing after it may
    // touch the ticket.
    ticket_->closer_ = nullptr;
    ticket_ = nullptr;
    closed_.notify_all();
  }
}

}  // namespace vela::soap_client
