#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/failure_reports.h"
#include "app/relay_counters.h"
#include "log/daily_log.h"
#include "metrics/endpoint.h"
#include "metrics/service_metrics.h"
#include "relay/connection.h"
#include "relay/request_handler.h"
#include "relay/tcp_server.h"
#include "service/service.h"
#include "soap_client/description_cache.h"
#include "soap_client/http_transport.h"
#include "soap_client/panel_settings.h"

namespace vela::app {

// The port the relay listens on; nothing configures it.
inline constexpr uint16_t kRelayPort = 818;

// The transports of the panel calls for SETTINGS, as main makes them:
// libcurl's, trusting SETTINGS' ca_file. A transport is pooled and serves
// many calls; with the description cache on, the description and the calls
// share one kept connection (ConnectionUse::kReused); with it off, every
// exchange shows the panel a new connection (kFreshEach), as a transport of
// each call's own would. Safe from any thread.
soap_client::TransportFactory PanelTransports(
    const soap_client::PanelSettings& settings);

// What the service serves as metrics.
struct MetricsOptions {
  // Where the endpoint listens (metrics::ParseListenAddress); nothing: no
  // endpoint, and no timing of the handler calls.
  std::optional<std::string> listen;
  // The histograms the calls and the panel exchanges are timed into; must
  // be given with LISTEN and outlive the service.
  metrics::DurationHistograms* durations = nullptr;
  // The description cache whose hits and misses are shown; null: it is off.
  const soap_client::DescriptionCache* cache = nullptr;
};

// The one service of the process: keeps the relay listener IdTCPServer1
// active while it runs, and logs each lifecycle step to the daily log before
// taking it, so that a failed entry stops the step.
class THeronSMSService final : public service::TService {
 public:
  // HANDLERS serve the decoded relay requests and must outlive the service.
  // A reply that the client does not take within REPLY_TIMEOUT closes its
  // connection (0: no limit). With METRICS' address, the metrics endpoint
  // serves while the listener is active, and the handler calls are timed.
  THeronSMSService(
      log::DailyLog daily_log, relay::RequestHandler& handlers,
      std::chrono::milliseconds reply_timeout = std::chrono::milliseconds(0),
      MetricsOptions metrics = {});
  ~THeronSMSService() override;

  // Appends one entry to the daily log; throws EInOutError. A failure is
  // counted as a lost entry and named in the event log ("<system text>:
  // <path>") before it leaves. Any thread.
  void ADDLOG(std::string_view msg, bool dt1, bool dt2) const;

  // The listener's per-cycle event: one request cycle on CONTEXT, a failed
  // request logged here ("<message> <help context>", what the message
  // quotes of the panel written by SafeLogMessage), reported to the event
  // log as a warning, counted by where it failed (FailureStage, or "log"
  // when its entry cannot be written) and answered -100, whether or not its
  // entry could be written. False closes the connection.
  // Runs on the connection's thread.
  bool IdTCPServer1Execute(relay::Connection& context);

  // "N served, N failed, N connections open" (and ", N without a reply"
  // once there are such), counted since the start of the process, then
  // "; last failure N s ago: <message>" after a failure in the last ten
  // minutes (StatusDetailText). Any thread.
  std::string StatusDetail() const override;

  const RelayCounters& Counters() const noexcept { return counters_; }

 protected:
  void ServiceCreate() override;
  void ServiceStart(bool& started) override;
  void ServiceExecute() override;
  void ServiceStop(bool& stopped) override;

 private:
  // Writes one entry that nothing may wait on or be refused for: a failure
  // is counted as a lost entry and reported to the event log, at once and
  // naming the entry when NAMED is given, else at the rate the reports
  // allow.
  // Returns whether the entry was written.
  bool WriteEntry(std::string_view msg,
                  std::optional<std::string_view> named) const;
  // The failure's entry, and its warning in the event log.
  void LogRequestFailure(const relay::RequestFailure& failure);

  const log::DailyLog log_;
  const MetricsOptions metrics_options_;
  // The handlers timed, while there are metrics.
  std::unique_ptr<relay::RequestHandler> timed_handlers_;
  relay::RequestHandler& handlers_;
  mutable RelayCounters counters_;
  mutable LogFailureReports log_reports_;
  DroppedConnectionReports dropped_reports_;
  RequestFailureReports request_reports_;
  // Null without an endpoint.
  std::shared_ptr<metrics::ServiceMetrics> metrics_;
  // Declared after the members above so that it is destroyed (and
  // deactivated) first, while the log and the handlers its connections use
  // still exist.
  relay::TcpServer IdTCPServer1;
  // Serves while the listener is active; reads the listener, so it goes
  // before it.
  std::unique_ptr<metrics::MetricsEndpoint> endpoint_;
};

}  // namespace vela::app
