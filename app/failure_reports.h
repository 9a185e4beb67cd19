#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "relay/request_cycle.h"

// What the event log hears of failures that the daily log cannot hold or
// that would flood it: each kind of report limited in rate, with a count
// of what it held back, so that a full disk or a burst of failed requests
// neither goes unnoticed nor fills the journal.
namespace vela::app {

using SteadyNow = std::function<std::chrono::steady_clock::time_point()>;

// Lets at most LIMIT events through in each PERIOD, a period starting with
// the first event let through after the last one ended. Safe from any
// thread.
class ReportLimiter {
 public:
  ReportLimiter(size_t limit, std::chrono::milliseconds period, SteadyNow now);

  struct Verdict {
    bool report = false;  // whether this event may be reported
    // Events held back since the last one let through; counted once, by
    // the next event let through (or by TakeHeldBack).
    uint64_t held_back = 0;
  };
  Verdict Admit();
  // The events held back and not yet counted; they are counted now.
  uint64_t TakeHeldBack();

 private:
  const size_t limit_;
  const std::chrono::milliseconds period_;
  const SteadyNow now_;
  std::mutex mutex_;  // guards the three below
  std::optional<std::chrono::steady_clock::time_point> period_start_;
  size_t let_through_ = 0;
  uint64_t held_back_ = 0;
};

// Entries of the daily log that could not be written: the first failure is
// reported at once, then at most one report a minute while writing fails
// (or fails now and then), each with the entries lost since the last
// report; the first entry written after a reported failure is reported
// once more, so a log that flaps costs at most two lines a minute.
// REPORT_ERROR writes one error entry to the event log. Safe from any
// thread.
class LogFailureReports {
 public:
  static constexpr std::chrono::minutes kPeriod{1};

  explicit LogFailureReports(std::function<void(std::string_view)> report_error,
                             SteadyNow now = std::chrono::steady_clock::now);

  // One entry lost; DETAIL names the system's error and the file
  // ("No space left on device: /.../Log/VelaSMS-1403-10-11.txt"). With
  // ENTRY, the entry is named and reported whatever the rate.
  void Lost(std::string_view detail,
            std::optional<std::string_view> entry = std::nullopt);
  // An entry was written to FOLDER; reported after a reported failure, with
  // the entries lost since that report.
  void Written(std::string_view folder);

 private:
  const std::function<void(std::string_view)> report_error_;
  ReportLimiter limiter_;
  std::mutex mutex_;  // guards reported_
  // A failure was reported since the last report of an entry written.
  bool reported_ = false;
};

// Connections closed at once because no thread could be made for them:
// reported as LogFailureReports reports lost entries, at most once a
// minute with the count. Safe from any thread.
class DroppedConnectionReports {
 public:
  explicit DroppedConnectionReports(
      std::function<void(std::string_view)> report_error,
      SteadyNow now = std::chrono::steady_clock::now);

  void Dropped(std::string_view reason);
  // Reports those held back and not yet counted, if any, with the reason
  // of the last of them: at the stop, so that no count goes unsaid.
  void Flush();

 private:
  void Report(std::string_view reason, uint64_t closed) const;

  const std::function<void(std::string_view)> report_error_;
  ReportLimiter limiter_;
  std::mutex mutex_;  // guards last_held_back_
  std::string last_held_back_;
};

// Failed requests, one warning each beside the daily log's entry: at most
// kPerSecond a second, then one line counting those left out. REPORT_WARNING
// writes one warning entry to the event log. Safe from any thread.
class RequestFailureReports {
 public:
  static constexpr size_t kPerSecond = 10;

  explicit RequestFailureReports(
      std::function<void(std::string_view)> report_warning,
      SteadyNow now = std::chrono::steady_clock::now);

  // FAILURE's request, with LOGGED, the failure as the daily log has it:
  // "SendSMS failed for 10.0.0.5:40112, account u, receiver 0912: <LOGGED>"
  // (a delivery query names no account or receiver). The account and the
  // receiver are escaped and cut as panel text; the password never shows.
  void Failed(const relay::RequestFailure& failure, std::string_view logged);
  // Reports the count of those left out and not yet reported, if any.
  void Flush();

 private:
  void ReportLeftOut(uint64_t left_out) const;

  const std::function<void(std::string_view)> report_warning_;
  ReportLimiter limiter_;
};

}  // namespace vela::app
