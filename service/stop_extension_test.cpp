#include "service/stop_extension.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace vela::service {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;
using S = ServiceState;

// A schedule driven as the service drives it: a call every 250 ms.
class StopSchedule : public ::testing::Test {
 protected:
  using Clock = std::chrono::steady_clock;
  struct Request {
    milliseconds at;  // since the test's start
    microseconds more;
  };

  void Make(microseconds allowance) {
    extender_.emplace(allowance, [this] { return now_; });
  }
  // Calls Due every 250 ms for FOR in STATE; the requests made.
  std::vector<Request> Tick(S state, milliseconds for_time) {
    std::vector<Request> made;
    for (milliseconds t{0}; t < for_time; t += kTick) {
      if (const auto more = extender_->Due(state))
        made.push_back({At(), *more});
      now_ += kTick;
    }
    return made;
  }
  milliseconds At() const {
    return std::chrono::duration_cast<milliseconds>(now_ - start_);
  }

  static constexpr milliseconds kTick{250};
  const Clock::time_point start_{std::chrono::hours(1)};
  Clock::time_point now_ = start_;
  std::optional<StopExtender> extender_;
};

// However long the allowance: the time asked for never runs out before the
// allowance does (at least half a step is always left), never reaches past
// it, and ends exactly at it; requests come no faster than every half step.
TEST_F(StopSchedule, KeepsAheadOfTheStopUntilTheAllowanceAndNoFurther) {
  for (const microseconds allowance :
       {microseconds(seconds(3)), microseconds(seconds(10)),
        microseconds(milliseconds(10'001)), microseconds(seconds(25)),
        microseconds(seconds(86'400 + 30)),
        microseconds(seconds(86'400 * 2))}) {
    SCOPED_TRACE(allowance.count());
    now_ = start_;
    Make(allowance);
    const auto deadline = std::chrono::duration_cast<milliseconds>(allowance);
    const std::vector<Request> made =
        Tick(S::kStopPending, deadline + seconds(30));
    ASSERT_FALSE(made.empty());
    EXPECT_EQ(made.front().at, milliseconds(0)) << "at once";
    microseconds granted_end{0};
    size_t next = 0;
    for (milliseconds t{0}; t < deadline; t += kTick) {
      while (next < made.size() && made[next].at <= t) {
        granted_end = std::max(granted_end, made[next].at + made[next].more);
        ++next;
      }
      ASSERT_GE(granted_end,
                std::min<microseconds>(t + kStopExtensionStep / 2, allowance))
          << "at " << t.count() << " ms";
    }
    EXPECT_EQ(granted_end, allowance);
    for (size_t i = 0; i < made.size(); ++i) {
      EXPECT_LE(made[i].at + made[i].more, allowance) << i;
      EXPECT_LE(made[i].more, kStopExtensionStep) << i;
      if (i > 0) {
        EXPECT_GE(made[i].at - made[i - 1].at, kStopExtensionStep / 2) << i;
      }
    }
  }
}

TEST_F(StopSchedule, AsksNothingOutsideAStopOrWithoutAnAllowance) {
  Make(seconds(60));
  for (const S state : {S::kStartPending, S::kRunning, S::kPausePending,
                        S::kPaused, S::kContinuePending, S::kStopped}) {
    EXPECT_TRUE(Tick(state, seconds(20)).empty()) << StateText(state);
  }
  Make(microseconds(0));
  EXPECT_TRUE(Tick(S::kStopPending, seconds(20)).empty());
}

// A refused stop returns to running; the next stop has its own allowance,
// counted from its own start.
TEST_F(StopSchedule, EachStopCountsItsAllowanceFromItsOwnStart) {
  Make(seconds(12));
  const std::vector<Request> first = Tick(S::kStopPending, seconds(8));
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[1].at, seconds(5));
  EXPECT_EQ(first[1].more, seconds(7)) << "the rest of the allowance";
  EXPECT_TRUE(Tick(S::kRunning, seconds(30)).empty());
  const milliseconds again = At();
  const std::vector<Request> second = Tick(S::kStopPending, seconds(20));
  ASSERT_EQ(second.size(), 2u);
  EXPECT_EQ(second[0].at, again);
  EXPECT_EQ(second[0].more, kStopExtensionStep);
  EXPECT_EQ(second[1].at + second[1].more, again + seconds(12));
}

}  // namespace
}  // namespace vela::service
