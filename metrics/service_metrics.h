#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "prometheus/collectable.h"
#include "prometheus/metric_family.h"

// The service's metrics in the Prometheus text format's terms. Their names
// and labels are fixed: dashboards and alert rules rely on them.
namespace vela::metrics {

// The relay command of a request: label command="send" or "deliver".
enum class Command { kSend, kDeliver };
inline constexpr size_t kCommandCount = 2;

// Where a failed request failed, taken from the failure's kind: label
// stage of velasms_panel_failures_total.
enum class Stage {
  kConnect,         // the panel could not be reached, or the link broke
  kHttpStatus,      // the panel answered with a failing HTTP status
  kTimeout,         // the request's time with the panel ran out
  kTooLarge,        // an answer beyond the body limit
  kNotXml,          // an answer that is no XML (or declared as plain text)
  kSoapFault,       // the panel answered with a SOAP fault
  kNoResult,        // an empty result array
  kNotANumber,      // a send result that is no number
  kBadDescription,  // the service description could not be loaded or used
  kBadText,         // XML that is no readable SOAP answer
  kEncoding,        // an answer in a content encoding that cannot be decoded
  kLog,             // the failure's log entry could not be written
  kOther,
};
inline constexpr size_t kStageCount = 13;

// The label value of STAGE ("connect", "http_status", ...).
std::string_view StageName(Stage stage);

// The HTTP exchange timed: label kind="description" or "call".
enum class Exchange { kDescription, kCall };

// The counters shared with the status line, as one scrape reads them.
struct RelaySnapshot {
  // By command, then ok (0) and failed (1).
  std::array<std::array<uint64_t, 2>, kCommandCount> requests{};
  std::array<uint64_t, kStageCount> failures{};  // by Stage
  uint64_t connections_open = 0;
  uint64_t connections_total = 0;
  uint64_t log_write_failures = 0;
  // Requests read in full that got no reply at all, and connections closed
  // at once for want of a thread.
  uint64_t without_reply = 0;
  uint64_t connections_dropped = 0;
  // Present only while the description cache is on.
  std::optional<uint64_t> cache_hits;
  std::optional<uint64_t> cache_misses;
  // Unix time in seconds; 0 while there was none.
  double last_success = 0;
  double last_failure = 0;
};

// Buckets of both duration histograms, in seconds: 5 ms to 120 s.
inline constexpr std::array<double, 14> kDurationBuckets = {
    0.005, 0.01, 0.025, 0.05, 0.1, 0.25, 0.5, 1, 2.5, 5, 10, 30, 60, 120};

// The two duration histograms. Observe* and Collect are safe from any
// thread at once.
class DurationHistograms {
 public:
  DurationHistograms();
  ~DurationHistograms();
  DurationHistograms(const DurationHistograms&) = delete;
  DurationHistograms& operator=(const DurationHistograms&) = delete;

  // One whole handler call of COMMAND that took ELAPSED.
  void ObserveRequest(Command command, std::chrono::nanoseconds elapsed);
  // One HTTP exchange with the panel that took ELAPSED, failed ones too.
  void ObserveExchange(Exchange exchange, std::chrono::nanoseconds elapsed);

  std::vector<prometheus::MetricFamily> Collect() const;

 private:
  struct Families;
  const std::unique_ptr<Families> families_;
};

// Every family the endpoint serves: DURATIONS' histograms, and what is read
// when collected: the relay's counters through SNAPSHOT, the process's
// figures from /proc, and the build's version. Collect is safe from any
// thread.
class ServiceMetrics final : public prometheus::Collectable {
 public:
  using Snapshot = std::function<RelaySnapshot()>;

  // SNAPSHOT is called at each Collect, from the collecting thread;
  // DURATIONS must outlive this object.
  ServiceMetrics(Snapshot snapshot, const DurationHistograms& durations);

  std::vector<prometheus::MetricFamily> Collect() const override;

 private:
  const Snapshot snapshot_;
  const DurationHistograms& durations_;
};

// FAMILIES in the text format, as a scrape receives them.
std::string TextFormat(const std::vector<prometheus::MetricFamily>& families);

// Seconds since the Unix epoch of TIME, as the timestamp gauges carry it.
double UnixSeconds(std::chrono::system_clock::time_point time);

}  // namespace vela::metrics
