/*
 * Checks the start time arithmetic on made-up stat texts, then reads the running process itself,
 * which needs a mounted /proc.
 */
#include "metrics/process_stats.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include "base/unique_fd.h"

namespace vela::metrics {
namespace {

TEST(ProcessStats, StartTimeComesFromField22AfterTheCommandName) {
  // Fields 3 to 21, then starttime (field 22) = 250 ticks.
  const std::string tail =
      " S 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 250 999 7";
  const struct {
    std::string stat;
    double seconds;
  } cases[] = {
      {"42 (VelaSMSService)" + tail, 1000 + 2.5},
      // A command name may hold blanks and parentheses.
      {"42 (a) (b c)" + tail, 1000 + 2.5},
      {"42 (a) S 1 2", 0},
      {"42 no parenthesis", 0},
      {"", 0},
  };
  // At 100 ticks per second, 250 ticks are 2.5 s; on a boot time of 1000 that gives 1002.5.
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(StartTimeSeconds(c.stat, 1000, 100), c.seconds) << c.stat;
  }
}

TEST(ProcessStats, ReadsThisProcess) {
  const ProcessStats before = ReadProcessStats();
  EXPECT_GT(before.resident_bytes, 0u);
  EXPECT_GT(before.start_time_seconds, 1.0e9);
  // Stays open until the test ends, so the second reading must count exactly one descriptor more
  // than the first.
  const UniqueFd extra(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(extra.Valid());
  EXPECT_EQ(ReadProcessStats().open_fds, before.open_fds + 1);
}

}  // namespace
}  // namespace vela::metrics
