#include "app/relay_counters.h"

#include <cstdio>

#include "base/utf.h"
#include "wire/wire.h"

namespace vela {
namespace {

using metrics::Command;

int64_t UnixNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

double Seconds(const std::atomic<int64_t>& unix_ns) {
  return static_cast<double>(unix_ns.load()) / 1e9;
}

void AppendHex(std::string& out, unsigned char byte) {
  char hex[5];
  std::snprintf(hex, sizeof hex, "\\x%02X", byte);
  out += hex;
}

}  // namespace

// Times the call when asked to, and counts its outcome on every way out:
// a failure passes on to the guard, which answers it -100.
template <typename Call>
auto CountingHandlers::Counted(Command command, const Call& call) {
  const auto started = durations_ != nullptr
                           ? std::chrono::steady_clock::now()
                           : std::chrono::steady_clock::time_point{};
  const auto observe = [&] {
    if (durations_ != nullptr) {
      durations_->ObserveRequest(command,
                                 std::chrono::steady_clock::now() - started);
    }
  };
  try {
    const auto result = call();
    observe();
    return result;
  } catch (...) {
    observe();
    Count(command, false);
    throw;
  }
}

void CountingHandlers::Count(Command command, bool ok) noexcept {
  ++requests_[static_cast<size_t>(command)][ok ? 0 : 1];
  (ok ? last_success_ns_ : last_failure_ns_).store(UnixNanoseconds());
}

uint16_t CountingHandlers::SendSMS(relay::ConnectionContext& context,
                                   std::string_view sender_number,
                                   std::string_view username,
                                   std::string_view password,
                                   std::string_view receiver_number,
                                   std::string_view note) {
  const uint16_t result = Counted(Command::kSend, [&] {
    return handlers_.SendSMS(context, sender_number, username, password,
                             receiver_number, note);
  });
  Count(Command::kSend, true);
  return result;
}

int32_t CountingHandlers::GetDeliverState(relay::ConnectionContext& context,
                                          uint16_t smsid, int32_t dargah) {
  const int32_t result = Counted(Command::kDeliver, [&] {
    return handlers_.GetDeliverState(context, smsid, dargah);
  });
  // A panel's own -100 reaches the client as the failure reply does, and
  // a client cannot tell them apart: count it with the failures.
  Count(Command::kDeliver, result != wire::kFailedReply);
  return result;
}

uint64_t CountingHandlers::Served() const noexcept {
  uint64_t served = 0;
  for (const auto& command : requests_) served += command[0].load();
  return served;
}

uint64_t CountingHandlers::Failed() const noexcept {
  uint64_t failed = 0;
  for (const auto& command : requests_) failed += command[1].load();
  return failed;
}

void CountingHandlers::CountFailure(metrics::Stage stage,
                                    std::string_view message) {
  ++failures_[static_cast<size_t>(stage)];
  std::lock_guard lock(last_failure_mutex_);
  last_failure_at_ = std::chrono::steady_clock::now();
  last_failure_message_.assign(message);
}

void CountingHandlers::CountLogWriteFailure() const noexcept {
  ++log_write_failures_;
}

std::optional<SeenFailure> CountingHandlers::LastFailure() const {
  std::lock_guard lock(last_failure_mutex_);
  if (!last_failure_at_) return std::nullopt;
  return SeenFailure{std::chrono::steady_clock::now() - *last_failure_at_,
                     last_failure_message_};
}

metrics::RelaySnapshot CountingHandlers::Snapshot() const {
  metrics::RelaySnapshot s;
  for (size_t c = 0; c < metrics::kCommandCount; ++c) {
    s.requests[c] = {requests_[c][0].load(), requests_[c][1].load()};
  }
  for (size_t i = 0; i < metrics::kStageCount; ++i) {
    s.failures[i] = failures_[i].load();
  }
  s.log_write_failures = log_write_failures_.load();
  s.last_success = Seconds(last_success_ns_);
  s.last_failure = Seconds(last_failure_ns_);
  return s;
}

std::string RelayCountersText(uint64_t served, uint64_t failed,
                              size_t connections_open) {
  return std::to_string(served) + " served, " + std::to_string(failed) +
         " failed, " + std::to_string(connections_open) + " connections open";
}

std::string StatusDetailText(uint64_t served, uint64_t failed,
                             size_t connections_open,
                             const std::optional<SeenFailure>& last) {
  std::string text = RelayCountersText(served, failed, connections_open);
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
      out += "\\t";
    } else if (sequence.code_point < 0x20 || sequence.code_point == 0x7F) {
      AppendHex(out, static_cast<unsigned char>(bytes.front()));
    } else {
      out += bytes;
    }
  }
  return out;
}

}  // namespace vela
