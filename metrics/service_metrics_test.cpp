/*
 * Feeds ServiceMetrics with hand-made counters and durations and compares lines of the serialized
 * text, so that names, labels and number format are checked together. Scrape collects and
 * serializes; Lines then picks the lines that a test is about. Where the snapshot lambda captures
 * a local RelaySnapshot by reference, the test can change the counters between two scrapes of one
 * object. The process's figures differ from run to run, so just their presence is checked.
 */
#include "metrics/service_metrics.h"

#include <gtest/gtest.h>

#include <set>

#include "base/version.h"

namespace vela::metrics {
namespace {

using std::chrono::milliseconds;

// The sample lines of TEXT that start with PREFIX.
std::vector<std::string> Lines(const std::string& text,
                               std::string_view prefix) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    // A last line without a line feed ends with the text; start then lies beyond the size and the
    // loop stops.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    // The HELP and TYPE lines begin with '#', so a metric name as the prefix does not match them.
    if (line.starts_with(prefix)) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string Scrape(const ServiceMetrics& metrics) {
  return TextFormat(metrics.Collect());
}

TEST(ServiceMetrics, ShowsTheRelayCountersUnderTheirFixedNames) {
  RelaySnapshot s;
  s.requests[0] = {120, 3};  // send
  s.requests[1] = {7, 1};    // deliver
  s.failures[static_cast<size_t>(Stage::kTimeout)] = 2;
  s.failures[static_cast<size_t>(Stage::kSoapFault)] = 1;
  s.connections_open = 4;
  s.connections_total = 9;
  s.log_write_failures = 5;
  s.without_reply = 6;
  s.connections_dropped = 8;
  s.last_success = 1700000000.5;
  const DurationHistograms durations;
  const ServiceMetrics metrics([&s] { return s; }, durations);
  const std::string text = Scrape(metrics);

  const struct {
    const char* line;
  } expected[] = {
      {R"(velasms_requests_total{command="send",outcome="ok"} 120)"},
      {R"(velasms_requests_total{command="send",outcome="failed"} 3)"},
      {R"(velasms_requests_total{command="deliver",outcome="ok"} 7)"},
      {R"(velasms_requests_total{command="deliver",outcome="failed"} 1)"},
      {R"(velasms_panel_failures_total{stage="timeout"} 2)"},
      {R"(velasms_panel_failures_total{stage="soap_fault"} 1)"},
      {R"(velasms_panel_failures_total{stage="connect"} 0)"},
      {"velasms_connections_open 4"},
      {"velasms_connections_total 9"},
      {"velasms_log_write_failures_total 5"},
      {"velasms_requests_without_reply_total 6"},
      {"velasms_connections_dropped_total 8"},
      {"velasms_last_success_timestamp_seconds 1700000000.5"},
      {"velasms_last_failure_timestamp_seconds 0"},
  };
  // The whole expected line serves as the prefix, and the result must be that one line. A value of
  // 40 where 4 is expected matches the prefix but fails the comparison, as does a missing or
  // repeated line.
  for (const auto& e : expected) {
    EXPECT_EQ(Lines(text, e.line), std::vector<std::string>{e.line}) << text;
  }
  EXPECT_EQ(
      Lines(text, "velasms_build_info"),
      std::vector<std::string>{std::string(R"(velasms_build_info{version=")") +
                               kVersion + "\"} 1"});
  // The blank after the name keeps out longer names and labelled samples.
  for (const char* family :
       {"process_resident_memory_bytes ", "process_open_fds ",
        "process_start_time_seconds "}) {
    EXPECT_EQ(Lines(text, family).size(), 1u) << family;
  }
  // Every stage from the start, so that a rate over a new stage works.
  EXPECT_EQ(Lines(text, "velasms_panel_failures_total{").size(), kStageCount);
}

TEST(ServiceMetrics, CacheFamiliesOnlyWhileTheCacheIsOn) {
  RelaySnapshot s;
  const DurationHistograms durations;
  const ServiceMetrics off([&s] { return s; }, durations);
  // Searching the whole text rules out the HELP and TYPE lines of the two families as well as
  // their samples.
  EXPECT_EQ(Scrape(off).find("velasms_description_cache"), std::string::npos);

  // The lambda copies s anew at each Collect, so the same object shows the cache families from now
  // on.
  s.cache_hits = 11;
  s.cache_misses = 2;
  const std::string text = Scrape(off);
  EXPECT_EQ(Lines(text, "velasms_description_cache_hits_total ").front(),
            "velasms_description_cache_hits_total 11");
  EXPECT_EQ(Lines(text, "velasms_description_cache_misses_total ").front(),
            "velasms_description_cache_misses_total 2");
}

TEST(ServiceMetrics, DurationsFallInTheirBuckets) {
  DurationHistograms durations;
  const ServiceMetrics metrics([] { return RelaySnapshot{}; }, durations);
  // Buckets are cumulative: 7 ms lies above 0.005 and counts from 0.01 upwards, while 200 s lies
  // beyond the last bound. That gives 1 at 120 and 2 at +Inf.
  durations.ObserveRequest(Command::kSend, milliseconds(7));
  durations.ObserveRequest(Command::kSend, milliseconds(200'000));
  // No call exchange and no deliver request is observed, so their expected counts of 0 show that
  // unused histograms are sent too.
  durations.ObserveExchange(Exchange::kDescription, milliseconds(3));
  const std::string text = Scrape(metrics);
  const struct {
    const char* line;
  } expected[] = {
      {R"(velasms_request_duration_seconds_bucket{command="send",le="0.005"} 0)"},
      {R"(velasms_request_duration_seconds_bucket{command="send",le="0.01"} 1)"},
      {R"(velasms_request_duration_seconds_bucket{command="send",le="120"} 1)"},
      {R"(velasms_request_duration_seconds_bucket{command="send",le="+Inf"} 2)"},
      {R"(velasms_request_duration_seconds_count{command="send"} 2)"},
      {R"(velasms_request_duration_seconds_count{command="deliver"} 0)"},
      {R"(velasms_panel_exchange_duration_seconds_bucket{kind="description",le="0.005"} 1)"},
      {R"(velasms_panel_exchange_duration_seconds_count{kind="call"} 0)"},
  };
  for (const auto& e : expected) {
    EXPECT_EQ(Lines(text, e.line), std::vector<std::string>{e.line}) << text;
  }
}

TEST(ServiceMetrics, StageNamesAreTheFixedLabelValues) {
  std::set<std::string_view> names;
  // A set drops duplicates, so two stages with the same name would leave it one short and fail the
  // comparison.
  for (size_t i = 0; i < kStageCount; ++i) {
    names.insert(StageName(static_cast<Stage>(i)));
  }
  EXPECT_EQ(names,
            (std::set<std::string_view>{
                "connect", "http_status", "timeout", "too_large", "not_xml",
                "soap_fault", "no_result", "not_a_number", "bad_description",
                "bad_text", "encoding", "log", "other"}));
  // The set says nothing about order, so these two pin positions in the table: index 8 and the
  // last one, 12.
  EXPECT_EQ(StageName(Stage::kBadDescription), "bad_description");
  EXPECT_EQ(StageName(Stage::kOther), "other");
}

}  // namespace
}  // namespace vela::metrics
