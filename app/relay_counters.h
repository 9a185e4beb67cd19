#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace vela {

// The service's counts since the start of the process, the one place that
// keeps them. Safe from any number of threads; read from any thread.
class RelayCounters {
 public:
  // One request read in full, with the reply the client was sent, or
  // nullopt when it got none (the reply could not be written or was not
  // taken in time, or a stop came first). -100 counts as failed (a
  // panel's own -100 too: a client cannot tell them apart), nullopt apart,
  // anything else as served.
  void CountReply(std::optional<int32_t> reply) noexcept;
  // An entry of the daily log that could not be written.
  void CountLostLogEntry() noexcept { ++lost_log_entries_; }
  // A connection closed at once for want of a thread.
  void CountDroppedConnection() noexcept { ++dropped_connections_; }

  uint64_t Served() const noexcept { return served_.load(); }
  uint64_t Failed() const noexcept { return failed_.load(); }
  uint64_t WithoutReply() const noexcept { return without_reply_.load(); }
  uint64_t LostLogEntries() const noexcept { return lost_log_entries_.load(); }
  uint64_t DroppedConnections() const noexcept {
    return dropped_connections_.load();
  }

 private:
  std::atomic<uint64_t> served_{0};
  std::atomic<uint64_t> failed_{0};
  std::atomic<uint64_t> without_reply_{0};
  std::atomic<uint64_t> lost_log_entries_{0};
  std::atomic<uint64_t> dropped_connections_{0};
};

// The service's live counters in the words of its status line:
// "120 served, 3 failed, 4 connections open", and ", 2 without a reply"
// after them once a request has gone unanswered.
std::string RelayCountersText(uint64_t served, uint64_t failed,
                              size_t connections_open,
                              uint64_t without_reply = 0);

}  // namespace vela
