#include "app/relay_counters.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>
#include <thread>

#include "metrics/service_metrics.h"

namespace vela {
namespace {

// Answers every request with RESULT, or throws when it has none; a call
// must come with a context of its own making.
class ScriptedHandlers final : public relay::RequestHandler {
 public:
  struct Context final : relay::ConnectionContext {};

  std::optional<int32_t> result;

  std::unique_ptr<relay::ConnectionContext> NewConnectionContext() override {
    return std::make_unique<Context>();
  }
  uint16_t SendSMS(relay::ConnectionContext& context, std::string_view,
                   std::string_view, std::string_view, std::string_view,
                   std::string_view) override {
    return static_cast<uint16_t>(Answer(context));
  }
  int32_t GetDeliverState(relay::ConnectionContext& context, uint16_t,
                          int32_t) override {
    return Answer(context);
  }

 private:
  int32_t Answer(relay::ConnectionContext& context) const {
    EXPECT_NE(dynamic_cast<Context*>(&context), nullptr);
    if (!result) throw std::runtime_error("panel down");
    return *result;
  }
};

TEST(RelayCounters, CountsRepliesAsTheClientSeesThem) {
  const struct {
    bool send;
    std::optional<int32_t> result;
    uint64_t served, failed;
  } cases[] = {
      {true, 4464, 1, 0},  {true, std::nullopt, 0, 1},
      {true, 0, 1, 0},     {false, 1, 1, 0},
      {false, -100, 0, 1}, {false, std::nullopt, 0, 1},
      {false, -1, 1, 0},
  };
  for (const auto& c : cases) {
    ScriptedHandlers inner;
    inner.result = c.result;
    CountingHandlers counting(inner);
    const auto context = counting.NewConnectionContext();
    const auto call = [&] {
      return c.send ? counting.SendSMS(*context, "3000", "u", "p", "0912", "Hi")
                    : counting.GetDeliverState(*context, 7, 1);
    };
    if (c.result) {
      EXPECT_EQ(call(), c.send ? static_cast<uint16_t>(*c.result) : *c.result);
    } else {
      EXPECT_THROW(call(), std::runtime_error) << "the failure passes on";
    }
    EXPECT_EQ(counting.Served(), c.served)
        << c.send << " " << c.result.value_or(0);
    EXPECT_EQ(counting.Failed(), c.failed)
        << c.send << " " << c.result.value_or(0);
  }
}

TEST(RelayCounters, TextReadsAsTheStatusLineShowsIt) {
  EXPECT_EQ(RelayCountersText(120, 3, 4),
            "120 served, 3 failed, 4 connections open");
  EXPECT_EQ(RelayCountersText(0, 0, 0),
            "0 served, 0 failed, 0 connections open");
}

TEST(RelayCounters, CountsByCommandWithTheTimeOfTheLastOfEach) {
  ScriptedHandlers inner;
  metrics::DurationHistograms durations;
  CountingHandlers counting(inner, &durations);
  const auto context = counting.NewConnectionContext();
  inner.result = 5;
  counting.SendSMS(*context, "3000", "u", "p", "0912", "Hi");
  counting.SendSMS(*context, "3000", "u", "p", "0912", "Hi");
  inner.result = -100;
  counting.GetDeliverState(*context, 7, 1);
  inner.result.reset();
  EXPECT_THROW(counting.SendSMS(*context, "3000", "u", "p", "0912", "Hi"),
               std::runtime_error);

  const metrics::RelaySnapshot s = counting.Snapshot();
  using Counts = std::array<uint64_t, 2>;
  EXPECT_EQ(s.requests[0], (Counts{2, 1}));  // send: ok, failed
  EXPECT_EQ(s.requests[1], (Counts{0, 1}));  // deliver
  EXPECT_EQ(counting.Served(), 2u);
  EXPECT_EQ(counting.Failed(), 2u);
  const double now = metrics::UnixSeconds(std::chrono::system_clock::now());
  EXPECT_NEAR(s.last_success, now, 60);
  EXPECT_GE(s.last_failure, s.last_success);
  // Every call was timed, the failed one too.
  const std::string text = metrics::TextFormat(durations.Collect());
  EXPECT_NE(
      text.find("velasms_request_duration_seconds_count{command=\"send\"} 3"),
      std::string::npos)
      << text;
  EXPECT_NE(
      text.find(
          "velasms_request_duration_seconds_count{command=\"deliver\"} 1"),
      std::string::npos);
}

TEST(RelayCounters, KeepsTheLastFailureAndCountsItsStage) {
  ScriptedHandlers inner;
  CountingHandlers counting(inner);
  EXPECT_FALSE(counting.LastFailure());
  counting.CountFailure(metrics::Stage::kTimeout, "first");
  counting.CountFailure(metrics::Stage::kTimeout, "second");
  counting.CountFailure(metrics::Stage::kLog, "disk full");
  counting.CountLogWriteFailure();
  const std::optional<SeenFailure> last = counting.LastFailure();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->message, "disk full");
  EXPECT_LT(last->age, std::chrono::seconds(60));
  const metrics::RelaySnapshot s = counting.Snapshot();
  EXPECT_EQ(s.failures[static_cast<size_t>(metrics::Stage::kTimeout)], 2u);
  EXPECT_EQ(s.failures[static_cast<size_t>(metrics::Stage::kLog)], 1u);
  EXPECT_EQ(s.log_write_failures, 1u);
}

TEST(RelayCounters, StatusNamesAFailureOfTheLastTenMinutes) {
  using std::chrono::seconds;
  const std::string counters = "120 served, 3 failed, 4 connections open";
  const struct {
    std::optional<SeenFailure> last;
    std::string detail;
  } cases[] = {
      {std::nullopt, counters},
      {SeenFailure{seconds(12), "Timeout was reached 0"},
       counters + "; last failure 12 s ago: Timeout was reached 0"},
      {SeenFailure{std::chrono::milliseconds(999), "x"},
       counters + "; last failure 0 s ago: x"},
      {SeenFailure{seconds(599), "x"},
       counters + "; last failure 599 s ago: x"},
      {SeenFailure{seconds(600), "x"}, counters},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(StatusDetailText(120, 3, 4, c.last), c.detail);
  }
}

std::string Repeat(std::string_view text, int times) {
  std::string repeated;
  for (int i = 0; i < times; ++i) repeated += text;
  return repeated;
}

TEST(RelayCounters, StatusShowsTheMessagesStartOnOneLine) {
  const std::string a80(80, 'a');
  const struct {
    std::string message;
    std::string shown;
  } cases[] = {
      {a80 + "b", a80},
      {"line\r\nbreak\tand \x01 \x7F", "line\\r\\nbreak\\tand \\x01 \\x7F"},
      // Escaped text the log already wrote stays as it is.
      {"quoted \\n", "quoted \\n"},
      // Characters, not bytes: of 81 two-byte letters, 80 are shown whole.
      {Repeat("\xD8\xA8", 81), Repeat("\xD8\xA8", 80)},
      {"bad \xFF byte", "bad \\xFF byte"},
      {"cut \xD8", "cut \\xD8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeForStatus(c.message, 80), c.shown) << c.message;
  }
  EXPECT_EQ(EscapeForStatus("\xFF\xFE\xFD", 2), "\\xFF\\xFE");
}

}  // namespace
}  // namespace vela
