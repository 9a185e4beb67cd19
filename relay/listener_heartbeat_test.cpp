#include "relay/listener_heartbeat.h"

#include <gtest/gtest.h>

namespace vela::relay {
namespace {

using std::chrono::milliseconds;

// A heartbeat of 1 s on a clock the test moves, counting its beats.
class Heartbeat : public ::testing::Test {
 protected:
  // Checks LOOP in at the current time; the beats that came of it.
  int Alive(size_t loop) {
    const int before = beats_;
    heartbeat_.Alive(loop);
    return beats_ - before;
  }
  void Advance(milliseconds step) { now_ += step; }

  ListenerHeartbeat::Clock::time_point now_{std::chrono::hours(1)};
  int beats_ = 0;
  ListenerHeartbeat heartbeat_{milliseconds(1000), [this] { ++beats_; },
                               [this] { return now_; }};
};

TEST_F(Heartbeat, BeatsOnlyOnceEveryLoopHasComeRound) {
  heartbeat_.Watch(2);
  EXPECT_EQ(Alive(0), 0) << "loop 1 has not checked in";
  EXPECT_EQ(Alive(0), 0);
  EXPECT_EQ(Alive(1), 1) << "the first beat waits for the loops only";
  // Loop 1 hangs: loop 0 alone never beats again, however often it comes.
  for (int i = 0; i < 10; ++i) {
    Advance(milliseconds(400));
    EXPECT_EQ(Alive(0), 0) << i;
  }
  EXPECT_EQ(Alive(1), 1) << "back: both have come round since the last beat";
}

TEST_F(Heartbeat, ABusyListenerBeatsAtMostTwicePerPeriod) {
  heartbeat_.Watch(1);
  EXPECT_EQ(Alive(0), 1);
  int beats = 0;
  for (int i = 0; i < 100; ++i) {  // a check-in every 20 ms for 2 s
    Advance(milliseconds(20));
    beats += Alive(0);
  }
  EXPECT_EQ(beats, 4);
  // An idle loop that wakes once per period beats every time.
  for (int i = 0; i < 3; ++i) {
    Advance(milliseconds(1000));
    EXPECT_EQ(Alive(0), 1) << i;
  }
}

TEST_F(Heartbeat, WatchStartsAfreshForANewActivation) {
  heartbeat_.Watch(1);
  EXPECT_EQ(Alive(0), 1);
  heartbeat_.Watch(2);
  EXPECT_EQ(Alive(0), 0) << "now two loops take part";
  EXPECT_EQ(Alive(1), 1) << "no half period to wait after a new start";
  EXPECT_EQ(Alive(2), 0) << "a loop that is not watched counts for nothing";
}

}  // namespace
}  // namespace vela::relay
