/*
 * Counts the relay's replies and failures and turns the counts into metrics and a status line.
 * CountReply and CountFailure write; Served, Failed, LastFailure and Snapshot read them back.
 * Counters are atomic and need no lock, while the last failure's time and message share a mutex so
 * that they always belong together. StatusDetailText adds that failure to the totals, escaped by
 * EscapeForStatus.
 */
#include "app/relay_counters.h"

#include <cstdio>

#include "base/utf.h"
#include "wire/wire.h"

namespace vela::app {
namespace {

int64_t UnixNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// 1500000000 ns gives 1.5.
double Seconds(const std::atomic<int64_t>& unix_ns) {
  return static_cast<double>(unix_ns.load()) / 1e9;
}

// The buffer fits exactly: backslash, "x", two digits and the terminating zero. BYTE is unsigned
// because a negative char would widen to eight digits.
void AppendHex(std::string& out, unsigned char byte) {
  char hex[5];
  std::snprintf(hex, sizeof hex, "\\x%02X", byte);
  out += hex;
}

}  // namespace

void RelayCounters::CountReply(metrics::Command command,
                               std::optional<int32_t> reply) noexcept {
  if (!reply) {
    ++without_reply_;
    return;
  }
  // The reply's value alone decides: slot 1 of the command counts failed replies, slot 0 all
  // others.
  const bool failed = *reply == wire::kFailedReply;
  ++replies_[static_cast<size_t>(command)][failed ? 1 : 0];
  (failed ? last_failure_ns_ : last_success_ns_).store(UnixNanoseconds());
}

void RelayCounters::CountFailure(metrics::Stage stage,
                                 std::string_view message) {
  ++failures_[static_cast<size_t>(stage)];
  std::lock_guard lock(last_failure_mutex_);
  // Steady time, so that setting the system clock cannot distort the failure's age.
  last_failure_at_ = std::chrono::steady_clock::now();
  last_failure_message_.assign(message);
}

uint64_t RelayCounters::Served() const noexcept {
  uint64_t served = 0;
  for (const auto& command : replies_) served += command[0].load();
  return served;
}

uint64_t RelayCounters::Failed() const noexcept {
  uint64_t failed = 0;
  for (const auto& command : replies_) failed += command[1].load();
  return failed;
}

std::optional<SeenFailure> RelayCounters::LastFailure() const {
  std::lock_guard lock(last_failure_mutex_);
  if (!last_failure_at_) return std::nullopt;
  return SeenFailure{std::chrono::steady_clock::now() - *last_failure_at_,
                     last_failure_message_};
}

// Loads each counter on its own, without stopping the writers, so the values can be a few events
// apart.
metrics::RelaySnapshot RelayCounters::Snapshot() const {
  metrics::RelaySnapshot s;
  for (size_t c = 0; c < metrics::kCommandCount; ++c) {
    s.requests[c] = {replies_[c][0].load(), replies_[c][1].load()};
  }
  for (size_t i = 0; i < metrics::kStageCount; ++i) {
    s.failures[i] = failures_[i].load();
  }
  s.log_write_failures = lost_log_entries_.load();
  s.without_reply = without_reply_.load();
  s.connections_dropped = dropped_connections_.load();
  s.last_success = Seconds(last_success_ns_);
  s.last_failure = Seconds(last_failure_ns_);
  return s;
}

std::string RelayCountersText(uint64_t served, uint64_t failed,
                              size_t connections_open, uint64_t without_reply) {
  std::string text = std::to_string(served) + " served, " +
                     std::to_string(failed) + " failed, " +
                     std::to_string(connections_open) + " connections open";
  if (without_reply > 0) {
    text += ", " + std::to_string(without_reply) + " without a reply";
  }
  return text;
}

std::string StatusDetailText(uint64_t served, uint64_t failed,
                             size_t connections_open, uint64_t without_reply,
                             const std::optional<SeenFailure>& last) {
  std::string text =
      RelayCountersText(served, failed, connections_open, without_reply);
  // An older failure is left out. The age is cut to whole seconds: 59.9 s shows as 59.
  if (last && last->age < kFailureShownFor) {
    const auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(last->age).count();
    text += "; last failure " + std::to_string(seconds) + " s ago: " +
            EscapeForStatus(last->message, kFailureShownCharacters);
  }
  return text;
}

std::string EscapeForStatus(std::string_view text, size_t characters) {
  std::string out;
  // The limit counts characters read, not written: a line feed uses one although it prints as two.
  // A malformed sequence also uses one, with each of its bytes escaped.
  for (size_t shown = 0; shown < characters && !text.empty(); ++shown) {
    const Utf8Sequence sequence = DecodeUtf8(text);
    const std::string_view bytes = text.substr(0, sequence.length);
    text.remove_prefix(sequence.length);
    if (!sequence.well_formed) {
      for (const char byte : bytes) {
        AppendHex(out, static_cast<unsigned char>(byte));
      }
    } else if (bytes == "\r") {
      out += "\\r";
    } else if (bytes == "\n") {
      out += "\\n";
    } else if (bytes == "\t") {
      // Such code points take one byte in UTF-8, so the front byte is the whole character: 0x1B
      // becomes \x1B.
      out += "\\t";
    } else if (sequence.code_point < 0x20 || sequence.code_point == 0x7F) {
      AppendHex(out, static_cast<unsigned char>(bytes.front()));
    } else {
      out += bytes;
    }
  }
  return out;
}

}  // namespace vela::app
