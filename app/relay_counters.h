#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "metrics/service_metrics.h"

namespace vela::app {

// A failed request as the status line tells it: how long ago it failed and
// the message its log entry carries.
struct SeenFailure {
  std::chrono::steady_clock::duration age{};
  std::string message;
};

// The service's counts since the start of the process, the one place that
// keeps them: the status line and the metrics both read them. Safe from any
// number of threads; read from any thread.
class RelayCounters {
 public:
  // One request of COMMAND read in full, with the reply the client was
  // sent, or nullopt when it got none (the reply could not be written or
  // was not taken in time, or a stop came first). -100 counts as failed (a
  // panel's own -100 too: a client cannot tell them apart), nullopt apart,
  // anything else as served; a served or failed one is the last success or
  // failure from now.
  void CountReply(metrics::Command command,
                  std::optional<int32_t> reply) noexcept;
  // One failed request as its log entry tells it: counted under STAGE, and
  // MESSAGE kept as the last failure's.
  void CountFailure(metrics::Stage stage, std::string_view message);
  // An entry of the daily log that could not be written.
  void CountLostLogEntry() noexcept { ++lost_log_entries_; }
  // A connection closed at once for want of a thread.
  void CountDroppedConnection() noexcept { ++dropped_connections_; }

  uint64_t Served() const noexcept;
  uint64_t Failed() const noexcept;
  uint64_t WithoutReply() const noexcept { return without_reply_.load(); }
  uint64_t LostLogEntries() const noexcept { return lost_log_entries_.load(); }
  uint64_t DroppedConnections() const noexcept {
    return dropped_connections_.load();
  }

  // The last failure given to CountFailure; nothing before the first.
  std::optional<SeenFailure> LastFailure() const;

  // The counts as the metrics show them; the listener's and the cache's
  // figures are left for the caller.
  metrics::RelaySnapshot Snapshot() const;

 private:
  // By command, then served (0) and failed (1).
  std::array<std::array<std::atomic<uint64_t>, 2>, metrics::kCommandCount>
      replies_{};
  std::array<std::atomic<uint64_t>, metrics::kStageCount> failures_{};
  // Unix time in nanoseconds; 0 while there was none.
  std::atomic<int64_t> last_success_ns_{0};
  std::atomic<int64_t> last_failure_ns_{0};
  std::atomic<uint64_t> without_reply_{0};
  std::atomic<uint64_t> lost_log_entries_{0};
  std::atomic<uint64_t> dropped_connections_{0};

  // Guards the last failure CountFailure was given: when, and its message.
  mutable std::mutex last_failure_mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_failure_at_;
  std::string last_failure_message_;
};

// The service's live counters in the words of its status line:
// "120 served, 3 failed, 4 connections open", and ", 2 without a reply"
// after them once a request has gone unanswered.
std::string RelayCountersText(uint64_t served, uint64_t failed,
                              size_t connections_open,
                              uint64_t without_reply = 0);

// How long a failure stays in the status line.
inline constexpr std::chrono::minutes kFailureShownFor{10};
// How much of its message the status line shows, in characters.
inline constexpr size_t kFailureShownCharacters = 80;

// RelayCountersText, followed while LAST is under kFailureShownFor old by
// "; last failure <whole seconds> s ago: <message>", the message cut to its
// first kFailureShownCharacters characters and escaped (EscapeForStatus).
std::string StatusDetailText(uint64_t served, uint64_t failed,
                             size_t connections_open, uint64_t without_reply,
                             const std::optional<SeenFailure>& last);

// The first CHARACTERS characters of TEXT (UTF-8; each ill-formed sequence
// counts as one) on one line, escaped as log entries are: CR, LF and tab as
// \r, \n and \t, the other bytes below 0x20, DEL and the bytes of
// ill-formed sequences as \xHH; the backslash stays as it is.
std::string EscapeForStatus(std::string_view text, size_t characters);

}  // namespace vela::app
