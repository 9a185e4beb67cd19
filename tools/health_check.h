#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

// velasms-client health: whether the service is worth sending requests to.
namespace vela::tools {

// How long a failure counts against the health when no success followed.
inline constexpr std::chrono::seconds kFailureCountsFor{60};

// The two timestamps of a scrape that the health rests on (Unix seconds; 0
// while there was none).
struct LastOutcomes {
  double success = 0;
  double failure = 0;
};

// The velasms_last_success_timestamp_seconds and
// velasms_last_failure_timestamp_seconds samples of SCRAPE (the metrics
// text format); nothing unless both are there.
std::optional<LastOutcomes> ReadLastOutcomes(std::string_view scrape);

// Healthy by the metrics: the last success is more recent than the last
// failure, or no request failed in the kFailureCountsFor before NOW (Unix
// seconds).
bool HealthyByMetrics(const LastOutcomes& last, double now);

// The health command: connects to the relay at HOST:PORT (and closes at
// once, sending nothing) and, with METRICS_URL, reads that endpoint. Writes
// one line starting "healthy" or "unhealthy" to OUT, with the reason.
// Returns the exit code: 0 healthy, 1 not.
int RunHealthCheck(const std::string& host, uint16_t port,
                   const std::optional<std::string>& metrics_url,
                   std::ostream& out);

}  // namespace vela::tools
