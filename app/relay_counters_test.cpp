#include "app/relay_counters.h"

#include <gtest/gtest.h>

#include <optional>

namespace vela {
namespace {

// The counts follow the reply that reached the client: a failure that
// ended without one was counted as failed, though the client was told
// nothing.
TEST(RelayCounters, CountsRepliesAsTheClientSeesThem) {
  const struct {
    std::optional<int32_t> reply;
    uint64_t served, failed, without_reply;
  } cases[] = {
      {4464, 1, 0, 0}, {0, 1, 0, 0},     {-1, 1, 0, 0},
      {-100, 0, 1, 0}, {65535, 1, 0, 0}, {std::nullopt, 0, 0, 1},
  };
  for (const auto& c : cases) {
    RelayCounters counters;
    counters.CountReply(c.reply);
    EXPECT_EQ(counters.Served(), c.served) << c.reply.value_or(0);
    EXPECT_EQ(counters.Failed(), c.failed) << c.reply.value_or(0);
    EXPECT_EQ(counters.WithoutReply(), c.without_reply) << c.reply.value_or(0);
  }
}

TEST(RelayCounters, TextReadsAsTheStatusLineShowsIt) {
  EXPECT_EQ(RelayCountersText(120, 3, 4),
            "120 served, 3 failed, 4 connections open");
  EXPECT_EQ(RelayCountersText(0, 0, 0),
            "0 served, 0 failed, 0 connections open");
  EXPECT_EQ(RelayCountersText(120, 3, 4, 0),
            "120 served, 3 failed, 4 connections open");
  EXPECT_EQ(RelayCountersText(120, 3, 4, 2),
            "120 served, 3 failed, 4 connections open, 2 without a reply");
}

}  // namespace
}  // namespace vela
