/*
 * Joins a listener to the threads that serve its connections: each accepted descriptor is moved
 * into threads_.Start, and the setters pass their values on to one of the two. The state kept here
 * is active_, which turns a repeated activation or deactivation into a no-op.
 */
#include "relay/tcp_server.h"

#include <utility>

#include "base/unique_fd.h"

namespace vela::relay {

TcpServer::TcpServer(ExecuteHandler on_execute)
    : threads_(std::move(on_execute)), listener_([this](UniqueFd connection) {
        threads_.Start(std::move(connection));
      }) {}

TcpServer::~TcpServer() { SetActive(false); }

void TcpServer::SetDefaultPort(uint16_t port) {
  listener_.SetDefaultPort(port);
}

void TcpServer::SetReplyTimeout(std::chrono::milliseconds timeout) {
  threads_.SetReplyTimeout(timeout);
}

void TcpServer::SetDroppedHandler(DroppedHandler on_dropped) {
  threads_.SetDroppedHandler(std::move(on_dropped));
}

void TcpServer::SetHeartbeat(std::chrono::milliseconds period,
                             std::function<void()> beat) {
  listener_.SetHeartbeat(period, std::move(beat));
}

void TcpServer::SetActive(bool active) {
  if (active == active_) return;
  if (active) {
    listener_.Start();
    // Set only once Start has returned: if it throws, active_ stays false, so the destructor stops
    // nothing and a later SetActive(true) tries again.
    active_ = true;
  } else {
    // The listener first: no connection starts while they are stopped.
    listener_.Stop();
    threads_.StopAll();
    active_ = false;
  }
}

bool TcpServer::Active() const { return active_; }

uint16_t TcpServer::BoundPort() const { return listener_.BoundPort(); }

size_t TcpServer::ConnectionCount() const { return threads_.Count(); }

uint64_t TcpServer::ConnectionsServed() const noexcept {
  return threads_.Started();
}

void TcpServer::WithSpareDescriptor(const std::function<void()>& write_entry) {
  listener_.WithSpareDescriptor(write_entry);
}

}  // namespace vela::relay
