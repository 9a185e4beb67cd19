/*
 * Decides which failures become event log lines and what count each line carries. An event first
 * goes to its class's ReportLimiter, and an admitted one takes along the number held back before
 * it; Written and the Flush methods collect whatever is still uncounted. Counts are zeroed in the
 * step that reads them, so no event is told twice. The callbacks run with no mutex held, so they
 * must bear calls from several threads at once.
 */
#include "app/failure_reports.h"

#include <utility>

#include "base/exception.h"
#include "log/panel_text.h"

namespace vela::app {
namespace {

// Zero takes the plural: 0 gives "0 entries", 1 gives "1 entry".
std::string Count(uint64_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

}  // namespace

ReportLimiter::ReportLimiter(size_t limit, std::chrono::milliseconds period,
                             SteadyNow now)
    : limit_(limit), period_(period), now_(std::move(now)) {}

ReportLimiter::Verdict ReportLimiter::Admit() {
  const auto now = now_();
  std::lock_guard lock(mutex_);
  // An event exactly one period after the start already opens the next one. held_back_ is not
  // reset here, so the count survives into the new period until a verdict or TakeHeldBack carries
  // it off.
  if (!period_start_ || now - *period_start_ >= period_) {
    period_start_ = now;
    let_through_ = 0;
  }
  if (let_through_ == limit_) {
    ++held_back_;
    return {};
  }
  ++let_through_;
  return {true, std::exchange(held_back_, 0)};
}

uint64_t ReportLimiter::TakeHeldBack() {
  std::lock_guard lock(mutex_);
  return std::exchange(held_back_, 0);
}

LogFailureReports::LogFailureReports(
    std::function<void(std::string_view)> report_error, SteadyNow now)
    : report_error_(std::move(report_error)),
      limiter_(1, kPeriod, std::move(now)) {}

void LogFailureReports::Lost(std::string_view detail,
                             std::optional<std::string_view> entry) {
  const ReportLimiter::Verdict verdict = limiter_.Admit();
  // A named entry is reported whatever the rate; held back, it is counted
  // among those held back.
  if (!verdict.report && !entry) return;
  {
    std::lock_guard lock(mutex_);
    reported_ = true;
  }
  // An admitted event is not part of held_back, hence the + 1. A named entry that was refused has
  // already been counted by Admit, so the number taken here includes it.
  const uint64_t lost =
      verdict.report ? verdict.held_back + 1 : limiter_.TakeHeldBack();
  std::string text = "The daily log cannot be written: ";
  text.append(detail);
  if (entry) text.append(" (the entry \"").append(*entry).append("\" is lost)");
  text +=
      "; " + Count(lost, "entry", "entries") + " lost since the last report";
  report_error_(text);
}

void LogFailureReports::Written(std::string_view folder) {
  {
    std::lock_guard lock(mutex_);
    // Reading and clearing in one step lets a single thread report the recovery. A loss that was
    // only held back never sets the flag, so it brings no recovery line.
    if (!std::exchange(reported_, false)) return;
  }
  const uint64_t lost = limiter_.TakeHeldBack();
  std::string text = "The daily log is written again: ";
  text.append(folder);
  text +=
      "; " + Count(lost, "entry", "entries") + " lost since the last report";
  report_error_(text);
}

DroppedConnectionReports::DroppedConnectionReports(
    std::function<void(std::string_view)> report_error, SteadyNow now)
    : report_error_(std::move(report_error)),
      limiter_(1, LogFailureReports::kPeriod, std::move(now)) {}

void DroppedConnectionReports::Dropped(std::string_view reason) {
  const ReportLimiter::Verdict verdict = limiter_.Admit();
  if (!verdict.report) {
    // The limiter keeps a number only; the reason is stored here for Flush.
    std::lock_guard lock(mutex_);
    last_held_back_ = reason;
    return;
  }
  Report(reason, verdict.held_back + 1);
}

void DroppedConnectionReports::Flush() {
  const uint64_t held_back = limiter_.TakeHeldBack();
  if (held_back == 0) return;
  std::string reason;
  {
    std::lock_guard lock(mutex_);
    reason = last_held_back_;
  }
  Report(reason, held_back);
}

void DroppedConnectionReports::Report(std::string_view reason,
                                      uint64_t closed) const {
  std::string text = "A client's connection was closed at once: ";
  text.append(reason);
  text += "; " + Count(closed, "connection", "connections") +
          " closed so since the last report";
  report_error_(text);
}

RequestFailureReports::RequestFailureReports(
    std::function<void(std::string_view)> report_warning, SteadyNow now)
    : report_warning_(std::move(report_warning)),
      limiter_(kPerSecond, std::chrono::seconds(1), std::move(now)) {}

void RequestFailureReports::Failed(const relay::RequestFailure& failure,
                                   std::string_view logged) {
  const ReportLimiter::Verdict verdict = limiter_.Admit();
  if (!verdict.report) return;
  // The count comes first, so the log tells of the left-out requests before the failure that ended
  // the silence.
  ReportLeftOut(verdict.held_back);
  std::string text(failure.operation);
  text.append(" failed for ").append(failure.peer);
  // A password that is set marks a send. Only its presence is tested; its text is never read.
  if (failure.send_password) {
    text += ", account " + log::SafeLogText(failure.username) + ", receiver " +
            log::SafeLogText(failure.receiver_number);
  }
  text.append(": ").append(logged);
  report_warning_(text);
}

void RequestFailureReports::Flush() { ReportLeftOut(limiter_.TakeHeldBack()); }

void RequestFailureReports::ReportLeftOut(uint64_t left_out) const {
  if (left_out == 0) return;
  report_warning_(Count(left_out, "failed request", "failed requests") +
                  " not reported one by one");
}

}  // namespace vela::app
