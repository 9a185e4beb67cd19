/*
 * Checks the exact messages that the notify and console reporters emit, and the parsing of the
 * watchdog variables. The notify tests collect messages in a vector through a fake sender. Those
 * on the refresh limit also replace the clock, so a second passes only when the test says so and
 * the boundary can be hit to the millisecond.
 */
#include "service/status_reporter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <optional>
#include <sstream>

#include "testing/fake_service_boundaries.h"

namespace vela::service {
namespace {

using testing::FakeDatagramSender;

using S = ServiceState;

TEST(StatusReporter, TellsTheServiceManagerReadyOnceAndStopping) {
  // Declared before the reporter, whose sender writes into it, so that it is destroyed after it.
  std::vector<std::string> sent;
  const auto reporter =
      MakeNotifyStatusReporter(std::make_unique<FakeDatagramSender>(sent));
  // Running is reported three times and only the first carries READY=1. STOPPING=1 has no such
  // limit: both stop pendings carry it, as when a first stop is refused and a second follows.
  for (S state :
       {S::kStartPending, S::kStartPending, S::kRunning, S::kPausePending,
        S::kPaused, S::kContinuePending, S::kRunning, S::kStopPending,
        S::kRunning, S::kStopPending, S::kStopped}) {
    reporter->Report(state);
  }
  EXPECT_EQ(sent, (std::vector<std::string>{
                      "STATUS=start pending",
                      "STATUS=start pending",
                      "STATUS=running\nREADY=1",
                      "STATUS=pause pending",
                      "STATUS=paused",
                      "STATUS=continue pending",
                      "STATUS=running",
                      "STATUS=stop pending\nSTOPPING=1",
                      "STATUS=running",
                      "STATUS=stop pending\nSTOPPING=1",
                      "STATUS=stopped",
                  }));
}

// A reporter on a clock the test moves.
class LiveStatus : public ::testing::Test {
 protected:
  using Clock = std::chrono::steady_clock;

  void Advance(std::chrono::milliseconds step) { now_ += step; }
  // What was sent since the last call.
  std::vector<std::string> Sent() {
    std::vector<std::string> sent;
    // The swap empties sent_ but keeps the object itself, which the fake sender goes on filling.
    sent.swap(sent_);
    return sent;
  }

  Clock::time_point now_{std::chrono::hours(1)};
  std::vector<std::string> sent_;
  // Declared last, so the clock and the vector it uses exist before it and are destroyed after it.
  // The lambda reads now_ at each call and so sees every Advance.
  const std::unique_ptr<StatusReporter> reporter_ = MakeNotifyStatusReporter(
      std::make_unique<FakeDatagramSender>(sent_), [this] { return now_; });
};

TEST_F(LiveStatus, RunningCarriesTheCountersRefreshedAtMostOnceASecond) {
  using std::chrono::milliseconds;
  reporter_->Report(S::kStartPending);
  // Offered while pending: kept for the running report, not sent.
  reporter_->Refresh("0 served, 0 failed, 0 connections open");
  reporter_->Report(S::kRunning);
  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        "STATUS=start pending",
                        "STATUS=running; 0 served, 0 failed, 0 connections "
                        "open\nREADY=1",
                    }));
  // The same text as the running report carried, so nothing would be sent however much time had
  // passed.
  reporter_->Refresh("0 served, 0 failed, 0 connections open");
  Advance(milliseconds(400));
  reporter_->Refresh("0 served, 0 failed, 1 connections open");
  // 400 + 599 = 999 ms since the running report: still one short of the interval.
  Advance(milliseconds(599));
  reporter_->Refresh("1 served, 0 failed, 1 connections open");
  EXPECT_EQ(Sent(), std::vector<std::string>{}) << "within the second";
  // Now exactly 1000 ms. The limit holds back only what is less than the interval, so this offer
  // passes.
  Advance(milliseconds(1));
  // The same words as the offer 1 ms earlier, which was held back. They go out because they still
  // differ from the text last sent, "0 served, 0 failed, 0 connections open".
  reporter_->Refresh("1 served, 0 failed, 1 connections open");
  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        "STATUS=running; 1 served, 0 failed, 1 connections "
                        "open",
                    }));
  Advance(milliseconds(5000));
  reporter_->Refresh("1 served, 0 failed, 1 connections open");
  EXPECT_EQ(Sent(), std::vector<std::string>{}) << "nothing changed";
  // Sent without another Advance: the interval counts from the last running message, 5 s ago, and
  // not from the unchanged offer just before.
  reporter_->Refresh("1 served, 1 failed, 0 connections open");
  EXPECT_EQ(Sent(), (std::vector<std::string>{
                        "STATUS=running; 1 served, 1 failed, 0 connections "
                        "open",
                    }));
}

TEST_F(LiveStatus, NothingRefreshesOutsideRunningAndOtherStatesKeepTheirWords) {
  using std::chrono::seconds;
  reporter_->Report(S::kStartPending);
  reporter_->Report(S::kRunning);
  EXPECT_EQ(Sent().back(), "STATUS=running\nREADY=1") << "no counters yet";
  int served = 0;
  // The 2 s step rules out the interval as the reason for silence: it is the state that keeps each
  // offer from being sent. The offers are still stored, the last being "3 served".
  for (S state : {S::kPausePending, S::kPaused, S::kContinuePending}) {
    reporter_->Report(state);
    Advance(seconds(2));
    reporter_->Refresh(std::to_string(++served) + " served");
    EXPECT_EQ(Sent(), std::vector<std::string>{"STATUS=" +
                                               std::string(StateText(state))});
  }
  // Continuing shows the last counters offered, without READY=1 again.
  reporter_->Report(S::kRunning);
  // The 3 comes from the offer made during continue pending, the last of the three. READY=1 is
  // absent because it went out with the first running report.
  EXPECT_EQ(Sent(), std::vector<std::string>{"STATUS=running; 3 served"});
  Advance(seconds(2));
  reporter_->Report(S::kStopPending);
  // Stored but not shown, since neither stop pending nor stopped carries a detail.
  reporter_->Refresh("6 served");
  reporter_->Report(S::kStopped);
  EXPECT_EQ(Sent(), (std::vector<std::string>{"STATUS=stop pending\nSTOPPING=1",
                                              "STATUS=stopped"}));
}

TEST(StatusReporter, AsksForStopTimeAndKeepsTheWatchdogFed) {
  std::vector<std::string> sent;
  auto reporter = MakeNotifyStatusReporter(
      std::make_unique<FakeDatagramSender>(sent),
      std::chrono::steady_clock::now, std::chrono::seconds(30));
  // The duration is converted to microseconds: 10 s becomes 10000000.
  reporter->ExtendStop(std::chrono::seconds(10));
  const std::optional<KeepAlive> watchdog = reporter->Watchdog();
  ASSERT_TRUE(watchdog.has_value());
  // Half of the 30 s time-out, so a keep-alive is due well before the watchdog gives up.
  EXPECT_EQ(watchdog->interval, std::chrono::seconds(15));
  // The listener threads outlive the reporter; so does what they call.
  reporter.reset();
  // Works without the reporter because the function holds its own share of the sender. The vector
  // must still exist, as the sender writes into it.
  watchdog->send();
  EXPECT_EQ(sent, (std::vector<std::string>{"EXTEND_TIMEOUT_USEC=10000000",
                                            "WATCHDOG=1"}));
  // The watchdog argument defaults to zero, which gives no keep-alive. The console reporter has
  // none either, as it keeps the base class's answer.
  EXPECT_FALSE(
      MakeNotifyStatusReporter(std::make_unique<FakeDatagramSender>(sent))
          ->Watchdog())
      << "not watched";
  EXPECT_FALSE(
      MakeConsoleStatusReporter("HeronSMSService", std::cerr)->Watchdog());
}

TEST(StatusReporter, WatchdogTimeoutFromTheServiceManagersVariables) {
  // The process asking is 4321. A null PID means unset and accepts the time-out, while an empty
  // one is set but is no number, so it gives 0. The time-out must be digits only, above 0 and in
  // range: a sign, a leading space or trailing letters give 0, and the 23-digit value is rejected
  // and not cut down to the maximum.
  const struct {
    const char* usec;
    const char* pid;
    long long expected;  // microseconds; 0: not watched
  } cases[] = {
      {"30000000", nullptr, 30'000'000},
      {"30000000", "4321", 30'000'000},
      {"30000000", "4322", 0},  // meant for another process
      {"30000000", "", 0},
      {"30000000", "43x", 0},
      {nullptr, "4321", 0},
      {"", nullptr, 0},
      {"0", nullptr, 0},
      {"-5", nullptr, 0},
      {"12abc", nullptr, 0},
      {" 100", nullptr, 0},
      {"99999999999999999999999", nullptr, 0},
  };
  for (const auto& c : cases) {
    // Null pointers are replaced by "(unset)" because a null char pointer must not be streamed.
    EXPECT_EQ(WatchdogTimeout(c.usec, c.pid, 4321).count(), c.expected)
        << (c.usec ? c.usec : "(unset)") << " " << (c.pid ? c.pid : "(unset)");
  }
}

TEST(StatusReporter, ConsoleWritesOneLinePerReport) {
  std::ostringstream err;
  // The reporter keeps a reference to this stream, so the stream is declared first.
  const auto reporter = MakeConsoleStatusReporter("HeronSMSService", err);
  reporter->Report(S::kStartPending);
  reporter->Report(S::kRunning);
  // Leaves no trace: three reports give three lines, and the counters appear in none of them.
  reporter->Refresh("1 served, 0 failed, 1 connections open");
  reporter->Report(S::kStopped);
  EXPECT_EQ(err.str(),
            "HeronSMSService: start pending\n"
            "HeronSMSService: running\n"
            "HeronSMSService: stopped\n");
}

}  // namespace
}  // namespace vela::service
