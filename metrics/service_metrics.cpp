/*
 * Turns the relay's counters, the duration histograms and the process's figures into Prometheus
 * metric families and serializes families as text. A collection takes the histograms first, then
 * calls the snapshot function once and builds the relay families from that one copy, and ends with
 * the build and process families. Only the histograms keep their state here between collections,
 * in a registry that the Observe calls feed; the other families are built anew each time. Enum
 * values serve as array indices throughout, so the order of the enums, the name tables and the
 * arrays must agree.
 */
#include "metrics/service_metrics.h"

#include <sstream>
#include <utility>

#include "base/version.h"
#include "metrics/process_stats.h"
#include "prometheus/family.h"
#include "prometheus/histogram.h"
#include "prometheus/registry.h"
#include "prometheus/text_serializer.h"

namespace vela::metrics {
namespace {

// Indexed by Stage, so the order must follow the enum: kTimeout is 2 and picks "timeout". A name
// too few would still compile and leave an empty label at the end, as std::array fills up with
// empty views.
constexpr std::array<std::string_view, kStageCount> kStageNames = {
    "connect",    "http_status", "timeout",      "too_large",       "not_xml",
    "soap_fault", "no_result",   "not_a_number", "bad_description", "bad_text",
    "encoding",   "log",         "other"};

// Indexed by Command. The request counter and the request histogram both take their command label
// from here, so the two carry the same values.
constexpr std::array<const char*, kCommandCount> kCommandNames = {"send",
                                                                  "deliver"};

using prometheus::ClientMetric;
using prometheus::MetricFamily;
using prometheus::MetricType;

// The period of duration<double> defaults to one second and keeps the fraction: 7 ms become 0.007,
// the unit of kDurationBuckets.
double Seconds(std::chrono::nanoseconds elapsed) {
  return std::chrono::duration<double>(elapsed).count();
}

// Fills just the member that TYPE selects, and any type but Counter goes to the gauge. TYPE must
// therefore match the family's type: the serializer reads the member of the family's type and
// would otherwise show 0.
ClientMetric Sample(double value, MetricType type,
                    std::vector<ClientMetric::Label> labels = {}) {
  ClientMetric metric;
  metric.label = std::move(labels);
  if (type == MetricType::Counter) {
    metric.counter.value = value;
  } else {
    metric.gauge.value = value;
  }
  return metric;
}

// A family of one unlabelled sample.
MetricFamily Single(std::string name, std::string help, MetricType type,
                    double value) {
  // TYPE goes to the family and to its sample alike, so the two cannot disagree.
  return {std::move(name), std::move(help), type, {Sample(value, type)}};
}

MetricFamily Requests(const RelaySnapshot& s) {
  MetricFamily family{"velasms_requests_total",
                      "Relay requests answered, by command and outcome "
                      "(failed: answered -100).",
                      MetricType::Counter,
                      {}};
  // Pairs with a count of 0 are sent as well, so the 2 commands with 2 outcomes give 4 series from
  // the first scrape on.
  for (size_t c = 0; c < kCommandCount; ++c) {
    for (size_t o = 0; o < 2; ++o) {
      family.metric.push_back(Sample(static_cast<double>(s.requests[c][o]),
                                     MetricType::Counter,
                                     {{"command", kCommandNames[c]},
                                      {"outcome", o == 0 ? "ok" : "failed"}}));
    }
  }
  return family;
}

MetricFamily Failures(const RelaySnapshot& s) {
  MetricFamily family{"velasms_panel_failures_total",
                      "Failed relay requests, by where they failed.",
                      MetricType::Counter,
                      {}};
  // The index ties each count to its name, so failures and kStageNames must both be in Stage
  // order.
  for (size_t i = 0; i < kStageCount; ++i) {
    family.metric.push_back(Sample(static_cast<double>(s.failures[i]),
                                   MetricType::Counter,
                                   {{"stage", std::string(kStageNames[i])}}));
  }
  return family;
}

void AddRelayFamilies(const RelaySnapshot& s,
                      std::vector<MetricFamily>& families) {
  families.push_back(Requests(s));
  families.push_back(Failures(s));
  families.push_back(
      Single("velasms_connections_open", "Relay connections being served now.",
             MetricType::Gauge, static_cast<double>(s.connections_open)));
  families.push_back(Single("velasms_connections_total",
                            "Relay connections accepted since the start.",
                            MetricType::Counter,
                            static_cast<double>(s.connections_total)));
  families.push_back(Single("velasms_requests_without_reply_total",
                            "Relay requests read in full that got no reply.",
                            MetricType::Counter,
                            static_cast<double>(s.without_reply)));
  families.push_back(Single("velasms_connections_dropped_total",
                            "Relay connections closed at once for want of a "
                            "thread.",
                            MetricType::Counter,
                            static_cast<double>(s.connections_dropped)));
  families.push_back(Single("velasms_log_write_failures_total",
                            "Log entries that could not be written.",
                            MetricType::Counter,
                            static_cast<double>(s.log_write_failures)));
  // With the cache off both families are left out rather than shown as 0, which would look like a
  // cache that is never used. If just one of the two is set, neither is shown.
  if (s.cache_hits && s.cache_misses) {
    families.push_back(Single("velasms_description_cache_hits_total",
                              "Calls bound through a kept description.",
                              MetricType::Counter,
                              static_cast<double>(*s.cache_hits)));
    families.push_back(Single("velasms_description_cache_misses_total",
                              "Calls that loaded the description.",
                              MetricType::Counter,
                              static_cast<double>(*s.cache_misses)));
  }
  families.push_back(
      Single("velasms_last_success_timestamp_seconds",
             "Unix time of the last request answered with the panel's number.",
             MetricType::Gauge, s.last_success));
  families.push_back(Single("velasms_last_failure_timestamp_seconds",
                            "Unix time of the last failed request.",
                            MetricType::Gauge, s.last_failure));
}

// The process collector the library lacks, read from /proc.
void AddProcessFamilies(std::vector<MetricFamily>& families) {
  // Read once for all three gauges. A figure that could not be read arrives as 0 and is still
  // sent.
  const ProcessStats stats = ReadProcessStats();
  families.push_back(Single("process_resident_memory_bytes",
                            "Resident memory size in bytes.", MetricType::Gauge,
                            static_cast<double>(stats.resident_bytes)));
  families.push_back(
      Single("process_open_fds", "Number of open file descriptors.",
             MetricType::Gauge, static_cast<double>(stats.open_fds)));
  families.push_back(Single("process_start_time_seconds",
                            "Start time of the process since the Unix epoch "
                            "in seconds.",
                            MetricType::Gauge, stats.start_time_seconds));
}

}  // namespace

// STAGE is used as an index without a bounds check, so it must be one of the enumerators. The view
// points to a string literal and stays valid for the whole run.
std::string_view StageName(Stage stage) {
  return kStageNames[static_cast<size_t>(stage)];
}

double UnixSeconds(std::chrono::system_clock::time_point time) {
  return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// Holds the registry together with direct pointers to its histograms, so that an observation needs
// no lookup by label. The pointers are set in the constructor and not changed afterwards, so
// threads can read them without a lock; the library's histograms and registry do their own
// locking.
struct DurationHistograms::Families {
  Families() {
    const prometheus::Histogram::BucketBoundaries buckets(
        kDurationBuckets.begin(), kDurationBuckets.end());
    auto& requests =
        prometheus::BuildHistogram()
            .Name("velasms_request_duration_seconds")
            .Help("Time of the whole handler call of a relay request.")
            .Register(registry);
    // Adding the histogram of each command now makes it appear with a count of 0 before the first
    // request.
    for (size_t c = 0; c < kCommandCount; ++c) {
      // Add returns a reference to an object that the family owns and keeps in place until it is
      // removed, which nothing here does, so its address can be kept.
      request[c] = &requests.Add({{"command", kCommandNames[c]}}, buckets);
    }
    auto& exchanges = prometheus::BuildHistogram()
                          .Name("velasms_panel_exchange_duration_seconds")
                          .Help("Time of each HTTP exchange with the panel.")
                          .Register(registry);
    // The positions must match Exchange: kDescription is 0 and kCall is 1.
    exchange[0] = &exchanges.Add({{"kind", "description"}}, buckets);
    exchange[1] = &exchanges.Add({{"kind", "call"}}, buckets);
  }

  prometheus::Registry registry;
  // Owned by registry's families.
  std::array<prometheus::Histogram*, kCommandCount> request{};
  std::array<prometheus::Histogram*, 2> exchange{};
};

DurationHistograms::DurationHistograms()
    : families_(std::make_unique<Families>()) {}

// Defaulted here, where Families is complete: unique_ptr cannot delete an incomplete type, so a
// default in the header would not compile for its users.
DurationHistograms::~DurationHistograms() = default;

void DurationHistograms::ObserveRequest(Command command,
                                        std::chrono::nanoseconds elapsed) {
  // A value counts from the first bucket whose bound is not below it: 7 ms from the 0.01 one.
  // Anything above 120 s shows in +Inf alone.
  families_->request[static_cast<size_t>(command)]->Observe(Seconds(elapsed));
}

void DurationHistograms::ObserveExchange(Exchange exchange,
                                         std::chrono::nanoseconds elapsed) {
  families_->exchange[static_cast<size_t>(exchange)]->Observe(Seconds(elapsed));
}

std::vector<MetricFamily> DurationHistograms::Collect() const {
  return families_->registry.Collect();
}

ServiceMetrics::ServiceMetrics(Snapshot snapshot,
                               const DurationHistograms& durations)
    : snapshot_(std::move(snapshot)), durations_(durations) {}

std::vector<MetricFamily> ServiceMetrics::Collect() const {
  std::vector<MetricFamily> families = durations_.Collect();
  // The snapshot comes after the histograms, so a request that ends between the two can show in
  // the counters and still be absent from the histogram of the same scrape.
  AddRelayFamilies(snapshot_(), families);
  // A sample's value can only be a number, so the version travels as a label.
  families.push_back(
      {"velasms_build_info",
       "The service's build; always 1.",
       MetricType::Gauge,
       {Sample(1, MetricType::Gauge, {{"version", vela::kVersion}})}});
  AddProcessFamilies(families);
  return families;
}

std::string TextFormat(const std::vector<MetricFamily>& families) {
  return prometheus::TextSerializer().Serialize(families);
}

}  // namespace vela::metrics
