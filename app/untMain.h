#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/relay_counters.h"
#include "log/daily_log.h"
#include "metrics/endpoint.h"
#include "metrics/service_metrics.h"
#include "relay/connection.h"
#include "relay/request_handler.h"
#include "relay/tcp_server.h"
#include "service/service.h"
#include "soap_client/description_cache.h"

namespace vela {

// The port the relay listens on; nothing configures it.
inline constexpr uint16_t kRelayPort = 818;

// What the service serves as metrics.
struct MetricsOptions {
  // Where the endpoint listens (metrics::ParseListenAddress); nothing: no
  // endpoint, and no timing of the handler calls.
  std::optional<std::string> listen;
  // The histograms the calls and the panel exchanges are timed into; must
  // be given with LISTEN and outlive the service.
  metrics::DurationHistograms* durations = nullptr;
  // The description cache whose hits and misses are shown; null: it is off.
  const soap::DescriptionCache* cache = nullptr;
};

// The one service of the process: keeps the relay listener IdTCPServer1
// active while it runs, and logs each lifecycle step to the daily log before
// taking it, so that a failed entry stops the step.
class THeronSMSService final : public service::TService {
 public:
  // HANDLERS serve the decoded relay requests and must outlive the service.
  // With METRICS' address, the metrics endpoint serves while the listener
  // is active.
  THeronSMSService(DailyLog log, relay::RequestHandler& handlers,
                   MetricsOptions metrics = {});
  ~THeronSMSService() override;

  // Appends one entry to the daily log; throws EInOutError (counted as a
  // log write failure). Any thread.
  void ADDLOG(std::string_view msg, bool dt1, bool dt2) const;

  // The listener's per-cycle event: one request cycle on CONTEXT, a failed
  // request logged here ("<message> <help context>", what the message
  // quotes of the panel written by SafeLogMessage), counted by its stage
  // (FailureStage, or "log" when its entry cannot be written) and answered
  // -100. False closes the connection.
  // Runs on the connection's thread.
  bool IdTCPServer1Execute(relay::Connection& context);

  // "N served, N failed, N connections open", counted since the start of
  // the process, and "; last failure N s ago: <message>" after a failure in
  // the last ten minutes (StatusDetailText). Any thread.
  std::string StatusDetail() const override;

 protected:
  void ServiceCreate() override;
  void ServiceStart(bool& started) override;
  void ServiceExecute() override;
  void ServiceStop(bool& stopped) override;

 private:
  const DailyLog log_;
  // The handlers, with the replies they give counted.
  CountingHandlers handlers_;
  const MetricsOptions metrics_options_;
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

}  // namespace vela
