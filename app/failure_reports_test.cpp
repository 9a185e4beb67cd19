/*
 * Drives the three report classes from a single thread with a clock moved by hand, and compares
 * the exact lines they hand to their callback. Since time passes only through Advance, each test
 * decides which events share a period, and the expected counts follow by arithmetic. No test
 * sleeps or touches a real log.
 */
#include "app/failure_reports.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vela::app {
namespace {

using Lines = std::vector<std::string>;
using std::chrono::milliseconds;

// A steady clock that the test moves.
class FakeSteadyClock {
 public:
  // The returned function reads now_ at each call, so a later Advance is seen by a report object
  // built earlier. It holds a pointer to this clock, which must outlive that object.
  SteadyNow Now() {
    return [this] { return now_; };
  }
  void Advance(milliseconds by) { now_ += by; }

 private:
  // Starts at the clock's epoch. The limiter keeps its period start as an optional, so an event at
  // time zero still opens a period.
  std::chrono::steady_clock::time_point now_{};
};

// The clock and the recorded lines are fixture members, so they outlive the report objects that
// the test bodies create as locals and that refer back to them.
class FailureReportsTest : public ::testing::Test {
 protected:
  std::function<void(std::string_view)> Record() {
    // Copies each line, because the view passed in points to text that lives only for the call.
    return [this](std::string_view line) { lines_.emplace_back(line); };
  }

  FakeSteadyClock clock_;
  Lines lines_;
};

// A full disk lost every entry without a word in the event log; reported
// on every entry it would flood the journal instead.
TEST_F(FailureReportsTest, LostEntriesAreReportedOnceAMinuteWithTheirCount) {
  LogFailureReports reports(Record(), clock_.Now());
  const std::string full = "No space left on device: /b/Log/VelaSMS-1.txt";
  reports.Lost(full);
  for (int i = 0; i < 5; ++i) {
    clock_.Advance(milliseconds(10'000));
    reports.Lost(full);
  }
  // 50 s after the first report: still within its minute.
  EXPECT_EQ(lines_.size(), 1u);
  // Now exactly 60 s after the first report, which is enough for a new period: the next loss is
  // admitted and reports the 5 held back plus itself, 6 in all. The one after it is held back, and
  // the first Written counts it.
  clock_.Advance(milliseconds(10'000));
  reports.Lost(full);
  reports.Lost(full);
  reports.Written("/b/Log");
  // The first call cleared the flag, so this one adds no line.
  reports.Written("/b/Log");
  EXPECT_EQ(
      lines_,
      (Lines{"The daily log cannot be written: " + full +
                 "; 1 entry lost since the last report",
             "The daily log cannot be written: " + full +
                 "; 6 entries lost since the last report",
             "The daily log is written again: /b/Log; 1 entry lost since the "
             "last report"}));
}

// Writing that works between failures within a minute: the failure held
// back is counted by the next report, and no recovery line stands alone.
TEST_F(FailureReportsTest, FlappingLogCostsAtMostTwoLinesAMinute) {
  LogFailureReports reports(Record(), clock_.Now());
  // Only the first round speaks, with one loss line and one recovery line counting 0. The other
  // four losses are held back, and their Written calls stay silent because no failure was reported
  // since the last recovery line.
  for (int i = 0; i < 5; ++i) {
    reports.Lost("full");
    reports.Written("/b/Log");
    clock_.Advance(milliseconds(1000));
  }
  clock_.Advance(LogFailureReports::kPeriod);
  // At 65 s the loss is admitted and counts the 4 held back plus itself, 5.
  reports.Lost("full");
  EXPECT_EQ(lines_,
            (Lines{"The daily log cannot be written: full; 1 entry lost "
                   "since the last report",
                   "The daily log is written again: /b/Log; 0 entries lost "
                   "since the last report",
                   "The daily log cannot be written: full; 5 entries lost "
                   "since the last report"}));
}

TEST_F(FailureReportsTest, StopEntryIsReportedWhateverTheRate) {
  LogFailureReports reports(Record(), clock_.Now());
  const std::string gone = "Not a directory: /b/Log/VelaSMS-1.txt";
  reports.Lost(gone);
  reports.Lost(gone);
  // Refused by the limiter like the second loss, but reported because it names its entry. The
  // count of 2 is the second loss and this one; the first was told in its own line.
  reports.Lost(gone, "Service Stop");
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_EQ(lines_[1], "The daily log cannot be written: " + gone +
                           " (the entry \"Service Stop\" is lost); 2 entries "
                           "lost since the last report");
}

TEST_F(FailureReportsTest, ConnectionsWithoutAThreadAreCountedLikeLostEntries) {
  DroppedConnectionReports reports(Record(), clock_.Now());
  for (int i = 0; i < 3; ++i) reports.Dropped("No thread: EAGAIN");
  clock_.Advance(LogFailureReports::kPeriod);
  // The first drop was reported and the next two held back, so this line counts 2 + 1 = 3.
  reports.Dropped("No thread: EAGAIN");
  EXPECT_EQ(lines_, (Lines{"A client's connection was closed at once: No "
                           "thread: EAGAIN; 1 connection closed so since the "
                           "last report",
                           "A client's connection was closed at once: No "
                           "thread: EAGAIN; 3 connections closed so since the "
                           "last report"}));
}

// Drops held back within a minute were counted only by the next drop, so
// when none followed, the stop left them unsaid.
TEST_F(FailureReportsTest, DroppedConnectionsHeldBackAreCountedAtTheStop) {
  DroppedConnectionReports reports(Record(), clock_.Now());
  reports.Flush();
  EXPECT_TRUE(lines_.empty()) << "nothing dropped, nothing said";
  reports.Dropped("No thread: EAGAIN");
  reports.Dropped("No thread: EAGAIN");
  reports.Dropped("No stack: ENOMEM");
  // Two drops are waiting with different reasons; the line gives both as the count but only the
  // later reason. The second Flush finds the count at zero and says nothing.
  reports.Flush();
  reports.Flush();
  EXPECT_EQ(lines_, (Lines{"A client's connection was closed at once: No "
                           "thread: EAGAIN; 1 connection closed so since the "
                           "last report",
                           "A client's connection was closed at once: No "
                           "stack: ENOMEM; 2 connections closed so since the "
                           "last report"}));
}

// Setting send_password is what makes Failed add the account and the receiver, so the tests build
// their sends here.
relay::RequestFailure Send(std::string_view username,
                           std::string_view password) {
  relay::RequestFailure failure;
  failure.operation = "SendSMS";
  failure.send_password = password;
  failure.peer = "10.0.0.5:40112";
  failure.username = username;
  failure.receiver_number = "0912";
  return failure;
}

TEST_F(FailureReportsTest, FailedRequestNamesItsClientAccountAndReceiver) {
  RequestFailureReports reports(Record(), clock_.Now());
  // The line break in the account must come out as visible escapes, or a client could start a log
  // line of its own choosing.
  reports.Failed(Send("acc\r\nforged", "s3cret"), "panel down 0");
  // With no password set, the line goes straight from the peer to the logged text.
  relay::RequestFailure query;
  query.operation = "GetDeliverState";
  query.peer = "[::1]:5";
  reports.Failed(query, "I/O error 0");
  EXPECT_EQ(lines_, (Lines{"SendSMS failed for 10.0.0.5:40112, account "
                           "acc\\r\\nforged, receiver 0912: panel down 0",
                           "GetDeliverState failed for [::1]:5: I/O error 0"}));
  for (const std::string& line : lines_) {
    EXPECT_EQ(line.find("s3cret"), std::string::npos) << line;
  }
}

TEST_F(FailureReportsTest, FailedRequestsPastTenASecondAreCountedInOneLine) {
  RequestFailureReports reports(Record(), clock_.Now());
  // All 25 fall in one instant: 10 are reported and 15 held back.
  for (int i = 0; i < 25; ++i) reports.Failed(Send("u", "p"), "x 0");
  EXPECT_EQ(lines_.size(), RequestFailureReports::kPerSecond);
  clock_.Advance(milliseconds(1000));
  // A full second later a new period opens. This failure first brings out the line for the 15,
  // then its own; the three after it fit within the limit, so both Flush calls find nothing to
  // count.
  reports.Failed(Send("u", "p"), "x 0");
  for (int i = 0; i < 3; ++i) reports.Failed(Send("u", "p"), "x 0");
  reports.Flush();
  reports.Flush();
  const Lines tail(lines_.begin() + RequestFailureReports::kPerSecond,
                   lines_.end());
  const std::string one =
      "SendSMS failed for 10.0.0.5:40112, account u, "
      "receiver 0912: x 0";
  EXPECT_EQ(tail, (Lines{"15 failed requests not reported one by one", one, one,
                         one, one}));
}

}  // namespace
}  // namespace vela::app
