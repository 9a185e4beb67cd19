#pragma once

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "metrics/service_metrics.h"
#include "relay/request_handler.h"

namespace vela {

// A failed request as the status line tells it: how long ago it failed and
// the message its log entry carries.
struct SeenFailure {
  std::chrono::steady_clock::duration age{};
  std::string message;
};

// Counts the replies of the handlers it wraps: served (any number but -100)
// and failed (-100, which a handler's failure becomes), by command, with the
// time of the last of each; and what the guard's log reports of failures.
// These are the one source of the status line and of the metrics. Safe from
// any number of connection threads; the counts may be read from any thread.
class CountingHandlers final : public relay::RequestHandler {
 public:
  // HANDLERS must outlive this object, and so must DURATIONS, which when
  // given receives the time of every handler call.
  explicit CountingHandlers(relay::RequestHandler& handlers,
                            metrics::DurationHistograms* durations = nullptr)
      : handlers_(handlers), durations_(durations) {}

  // The wrapped handlers' context: the calls pass it on to them.
  std::unique_ptr<relay::ConnectionContext> NewConnectionContext() override {
    return handlers_.NewConnectionContext();
  }
  uint16_t SendSMS(relay::ConnectionContext& context,
                   std::string_view sender_number, std::string_view username,
                   std::string_view password, std::string_view receiver_number,
                   std::string_view note) override;
  int32_t GetDeliverState(relay::ConnectionContext& context, uint16_t smsid,
                          int32_t dargah) override;

  uint64_t Served() const noexcept;
  uint64_t Failed() const noexcept;

  // One failed request as its log entry tells it: counted under STAGE, and
  // MESSAGE kept as the last failure's. Any thread.
  void CountFailure(metrics::Stage stage, std::string_view message);
  // One log entry that could not be written. Counting changes nothing that
  // is served, hence const. Any thread.
  void CountLogWriteFailure() const noexcept;

  // The last failure given to CountFailure; nothing before the first.
  std::optional<SeenFailure> LastFailure() const;

  // The counts as the metrics show them; the listener's and the cache's
  // figures are left for the caller.
  metrics::RelaySnapshot Snapshot() const;

 private:
  template <typename Call>
  auto Counted(metrics::Command command, const Call& call);
  void Count(metrics::Command command, bool ok) noexcept;

  relay::RequestHandler& handlers_;
  metrics::DurationHistograms* const durations_;
  // By command, then ok (0) and failed (1).
  std::array<std::array<std::atomic<uint64_t>, 2>, metrics::kCommandCount>
      requests_{};
  std::array<std::atomic<uint64_t>, metrics::kStageCount> failures_{};
  mutable std::atomic<uint64_t> log_write_failures_{0};
  // Unix time in nanoseconds; 0 while there was none.
  std::atomic<int64_t> last_success_ns_{0};
  std::atomic<int64_t> last_failure_ns_{0};

  // Guards the last failure CountFailure was given: when, and its message.
  mutable std::mutex last_failure_mutex_;
  std::optional<std::chrono::steady_clock::time_point> last_failure_at_;
  std::string last_failure_message_;
};

// The service's live counters in the words of its status line:
// "120 served, 3 failed, 4 connections open".
std::string RelayCountersText(uint64_t served, uint64_t failed,
                              size_t connections_open);

// How long a failure stays in the status line.
inline constexpr std::chrono::minutes kFailureShownFor{10};
// How much of its message the status line shows, in characters.
inline constexpr size_t kFailureShownCharacters = 80;

// RelayCountersText, followed while LAST is under kFailureShownFor old by
// "; last failure <whole seconds> s ago: <message>", the message cut to its
// first kFailureShownCharacters characters and escaped (EscapeForStatus).
std::string StatusDetailText(uint64_t served, uint64_t failed,
                             size_t connections_open,
                             const std::optional<SeenFailure>& last);

// The first CHARACTERS characters of TEXT (UTF-8; each ill-formed sequence
// counts as one) on one line, escaped as log entries are: CR, LF and tab as
// \r, \n and \t, the other bytes below 0x20, DEL and the bytes of
// ill-formed sequences as \xHH; the backslash stays as it is.
std::string EscapeForStatus(std::string_view text, size_t characters);

}  // namespace vela
