/*
 * Tests the health check at three levels: reading timestamps from scrape text, judging them at a
 * fixed time, and running the whole command over loopback connections. The first two are tables
 * over functions without I/O. The command tests compare the exit code and the printed line, in
 * part only by its start where the rest depends on the clock or on a port.
 */
#include "tools/health_check.h"

#include <gtest/gtest.h>

#include <sstream>

#include "testing/fake_relay.h"
#include "testing/loopback_server.h"

namespace vela::tools {
namespace {

TEST(HealthCheck, ReadsTheTwoTimestampsOfAScrape) {
  // The second case combines reversed order, exponent notation and a last line without a newline.
  // The last one has a value that strtod accepts but that is not finite.
  const struct {
    const char* scrape;
    std::optional<double> success, failure;
  } cases[] = {
      {"# HELP velasms_last_success_timestamp_seconds x\n"
       "velasms_last_success_timestamp_seconds 1766340000.25\n"
       "velasms_last_failure_timestamp_seconds 0\n",
       1766340000.25, 0},
      {"velasms_last_failure_timestamp_seconds 1.5e9\n"
       "velasms_last_success_timestamp_seconds 7",
       7, 1.5e9},
      {"velasms_last_success_timestamp_seconds 1\n", std::nullopt,
       std::nullopt},
      // Another family that merely starts with the name is not it.
      {"velasms_last_success_timestamp_seconds_x 1\n"
       "velasms_last_failure_timestamp_seconds 2\n",
       std::nullopt, std::nullopt},
      {"velasms_last_success_timestamp_seconds Nan\n"
       "velasms_last_failure_timestamp_seconds 2\n",
       std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const std::optional<LastOutcomes> read = ReadLastOutcomes(c.scrape);
    // Looking at success alone is enough, since each case expects either both values or neither.
    ASSERT_EQ(read.has_value(), c.success.has_value()) << c.scrape;
    if (read) {
      EXPECT_DOUBLE_EQ(read->success, *c.success) << c.scrape;
      EXPECT_DOUBLE_EQ(read->failure, *c.failure) << c.scrape;
    }
  }
}

TEST(HealthCheck, AFailureCountsUntilASuccessOrAMinuteHasPassed) {
  // A made-up time keeps the clock out of it, so the cases can sit on both sides of the 60 s
  // limit: 61 s is healthy, 59 s is not.
  const double now = 1'000'000;
  const struct {
    double success, failure;
    bool healthy;
  } cases[] = {
      {0, 0, true},                 // nothing happened yet
      {now - 5, now - 10, true},    // a success since
      {now - 10, now - 5, false},   // failing now
      {0, now - 5, false},          // never succeeded, failed lately
      {now - 100, now - 61, true},  // no failure in the last minute
      {now - 100, now - 59, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(HealthyByMetrics({c.success, c.failure}, now), c.healthy)
        << c.success << " " << c.failure;
  }
}

// std::to_string writes six decimals, so the timestamps keep their fractions of a second on the
// way through the text.
std::string MetricsReply(double success, double failure) {
  return testing::LoopbackServer::Response(
      200, "OK", "text/plain; version=0.0.4",
      "velasms_last_success_timestamp_seconds " + std::to_string(success) +
          "\nvelasms_last_failure_timestamp_seconds " +
          std::to_string(failure) + "\n");
}

TEST(HealthCheck, TellsTheTruthAboutRelayAndMetrics) {
  testing::FakeRelay relay([](const wire::Request&) { return 1; });
  // Read once for all cases. Ages are rounded down, so "1 s ago" holds as long as the check runs
  // within a second of this reading.
  const double now = std::chrono::duration<double>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
  const struct {
    const char* name;
    std::string metrics;  // the endpoint's answer; empty: no --metrics
    int exit_code;
    const char* starts;
  } cases[] = {
      {"relay only", "", 0, "healthy: the relay accepts connections"},
      {"succeeding", MetricsReply(now - 1, now - 30), 0,
       "healthy: the relay accepts connections; last success 1 s ago"},
      {"failing", MetricsReply(now - 30, now - 1), 1,
       "unhealthy: the relay accepts connections; last success 30 s ago, "
       "last failure 1 s ago"},
      {"no such page",
       testing::LoopbackServer::Response(404, "Not Found", "text/plain", "x"),
       1, "unhealthy: the metrics at "},
      {"other families",
       testing::LoopbackServer::Response(200, "OK", "text/plain", "up 1\n"), 1,
       "unhealthy: the metrics at "},
  };
  for (const auto& c : cases) {
    // Each case gets its own endpoint, while the relay is shared, so the check after the loop
    // covers all the runs.
    testing::LoopbackServer endpoint;
    endpoint.AddResponse(c.metrics);
    std::ostringstream out;
    const std::optional<std::string> url =
        c.metrics.empty() ? std::nullopt
                          : std::optional(endpoint.Url("/metrics"));
    EXPECT_EQ(RunHealthCheck("127.0.0.1", relay.Port(), url, out), c.exit_code)
        << c.name;
    EXPECT_TRUE(out.str().starts_with(c.starts)) << c.name << ": " << out.str();
  }
  // A health check sends the relay no request.
  EXPECT_TRUE(relay.Requests().empty());
}

TEST(HealthCheck, ARelayThatDoesNotAcceptIsUnhealthy) {
  // The inner scope destroys the relay before the check, which leaves a port number that was just
  // in use and on which the test expects no one to accept.
  uint16_t closed_port = 0;
  {
    const testing::FakeRelay gone([](const wire::Request&) { return 1; });
    closed_port = gone.Port();
  }
  std::ostringstream out;
  EXPECT_EQ(RunHealthCheck("127.0.0.1", closed_port, std::nullopt, out), 1);
  EXPECT_EQ(out.str(),
            "unhealthy: nothing accepts connections on 127.0.0.1 "
            "port " +
                std::to_string(closed_port) + "\n");
}

}  // namespace
}  // namespace vela::tools
