#pragma once

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd.h"

namespace vela::testing {

// Collects every datagram sent to a unix datagram socket bound at PATH, on
// its own thread, so that a sender never waits for the test. Its calls are
// safe from any thread.
class DatagramCollector {
 public:
  explicit DatagramCollector(std::string path);
  ~DatagramCollector();
  const std::string& Path() const { return path_; }
  // Everything received so far, including what sits in the socket's queue.
  std::vector<std::string> Received() const;
  // Waits until the datagram at index >= FROM satisfying PRED arrives;
  // returns its index, or nullopt at the deadline (kDeadline).
  std::optional<size_t> WaitFor(
      size_t from, const std::function<bool(const std::string&)>& pred) const;

 private:
  void Collect();
  // Moves what the socket holds into received_; mutex_ held.
  void DrainLocked() const;

  std::string path_;
  UniqueFd socket_;
  UniqueFd stop_;  // an eventfd that ends the collecting thread
  // Guards received_ and the reading of socket_, so that the order of
  // arrival is kept whoever reads.
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  mutable std::vector<std::string> received_;
  std::thread thread_;
};

}  // namespace vela::testing
