#pragma once

// A stand-in for the relay service on 127.0.0.1 (an ephemeral port), for
// tests of its clients: it decodes each request with the wire codec,
// records it, and answers as the test says. Safe from any thread.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "wire/wire.h"

namespace vela::testing {

class FakeRelay {
 public:
  // The reply to a request, or nullopt to close the connection without one.
  using Answer = std::function<std::optional<int32_t>(const wire::Request&)>;

  explicit FakeRelay(Answer answer);
  ~FakeRelay();
  FakeRelay(const FakeRelay&) = delete;
  FakeRelay& operator=(const FakeRelay&) = delete;

  uint16_t Port() const { return port_; }
  // The requests read so far, in order, and how many connections came.
  std::vector<wire::Request> Requests() const;
  size_t Connections() const;
  // Closes every open connection, as a stopping service does, and waits
  // until the clients can see it.
  void CloseConnections();

 private:
  void AcceptLoop();
  void Serve(int fd);

  const Answer answer_;
  UniqueFd listener_;
  uint16_t port_ = 0;
  // Guards requests_, connections_ and open_ (the sockets being served).
  mutable std::mutex mutex_;
  std::vector<wire::Request> requests_;
  size_t connections_ = 0;
  std::vector<int> open_;
  bool stopping_ = false;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

}  // namespace vela::testing
