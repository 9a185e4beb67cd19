/*
 * Gathers the datagrams of a bound unix socket into a list that tests read by index. The
 * collecting thread sleeps in poll and drains the socket under mutex_; Received drains it too, on
 * the caller's thread, while WaitFor only sleeps on arrived_ until a drain adds something. The
 * destructor ends the thread through stop_.
 */
#include "testing/datagram_collector.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>

#include "testing/eventually.h"

namespace vela::testing {

DatagramCollector::DatagramCollector(std::string path)
    : path_(std::move(path)),
      socket_(socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)),
      stop_(eventfd(0, EFD_CLOEXEC)) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strncpy(address.sun_path, path_.c_str(), sizeof address.sun_path - 1);
  if (bind(socket_.Get(), reinterpret_cast<sockaddr*>(&address),
           sizeof address) != 0) {
    ADD_FAILURE() << "bind " << path_ << ": " << std::strerror(errno);
  }
  thread_ = std::thread([this] { Collect(); });
}

DatagramCollector::~DatagramCollector() {
  const uint64_t one = 1;
  if (write(stop_.Get(), &one, sizeof one) < 0) ADD_FAILURE() << "eventfd";
  thread_.join();
}

void DatagramCollector::Collect() {
  for (;;) {
    pollfd fds[2] = {{socket_.Get(), POLLIN, 0}, {stop_.Get(), POLLIN, 0}};
    if (poll(fds, 2, -1) < 0 && errno != EINTR) return;
    // Checked before the drain, so a stop ends the thread even if datagrams are still queued.
    if (fds[1].revents != 0) return;
    std::lock_guard lock(mutex_);
    DrainLocked();
  }
}

void DatagramCollector::DrainLocked() const {
  std::vector<char> buffer(65536);
  size_t before = received_.size();
  for (;;) {
    // MSG_DONTWAIT lets an empty queue end the loop instead of blocking with mutex_ held. An empty
    // datagram gives 0, not an error, and is kept as an empty string.
    const ssize_t n =
        recv(socket_.Get(), buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0) break;
    received_.emplace_back(buffer.data(), static_cast<size_t>(n));
  }
  if (received_.size() != before) arrived_.notify_all();
}

std::vector<std::string> DatagramCollector::Received() const {
  // What was sent before now is in the socket's queue at the latest.
  std::lock_guard lock(mutex_);
  DrainLocked();
  return received_;
}

std::optional<size_t> DatagramCollector::WaitFor(
    size_t from, const std::function<bool(const std::string&)>& pred) const {
  std::unique_lock lock(mutex_);
  std::optional<size_t> found;
  // The wait releases mutex_ while it sleeps, so the collecting thread can drain. PRED runs with
  // mutex_ held and must not call Received or WaitFor.
  arrived_.wait_until(lock, std::chrono::steady_clock::now() + kDeadline, [&] {
    for (size_t i = from; i < received_.size(); ++i) {
      if (pred(received_[i])) {
        found = i;
        return true;
      }
    }
    return false;
  });
  return found;
}

}  // namespace vela::testing
