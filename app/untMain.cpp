#include "app/untMain.h"

#include <chrono>
#include <optional>
#include <string>

#include "app/failure_stage.h"
#include "log/panel_text.h"
#include "relay/request_cycle.h"

namespace vela {

THeronSMSService::THeronSMSService(DailyLog log,
                                   relay::RequestHandler& handlers,
                                   MetricsOptions metrics)
    : TService("HeronSMSService"),
      log_(std::move(log)),
      handlers_(handlers, metrics.listen ? metrics.durations : nullptr),
      metrics_options_(std::move(metrics)),
      IdTCPServer1([this](relay::Connection& context) {
        return IdTCPServer1Execute(context);
      }) {
  IdTCPServer1.SetDefaultPort(kRelayPort);
  if (metrics_options_.listen && metrics_options_.durations != nullptr) {
    metrics_ = std::make_shared<metrics::ServiceMetrics>(
        [this] {
          metrics::RelaySnapshot s = handlers_.Snapshot();
          s.connections_open = IdTCPServer1.ConnectionCount();
          s.connections_total = IdTCPServer1.ConnectionsServed();
          if (const soap::DescriptionCache* cache = metrics_options_.cache) {
            s.cache_hits = cache->Hits();
            s.cache_misses = cache->Misses();
          }
          return s;
        },
        *metrics_options_.durations);
  }
}

THeronSMSService::~THeronSMSService() = default;

void THeronSMSService::ADDLOG(std::string_view msg, bool dt1, bool dt2) const {
  try {
    log_.ADDLOG(msg, dt1, dt2);
  } catch (...) {
    handlers_.CountLogWriteFailure();
    throw;
  }
}

bool THeronSMSService::IdTCPServer1Execute(relay::Connection& context) {
  return relay::ServeRequestCycle(
      context, handlers_, [this](const relay::RequestFailure& failure) {
        const std::string message = SafeLogMessage(
            failure.message, failure.panel_spans, failure.send_password);
        try {
          ADDLOG(message + " " + std::to_string(failure.help_context), true,
                 true);
        } catch (const std::exception& e) {
          // The request ends unanswered; what the status line should tell
          // is that the log cannot be written.
          handlers_.CountFailure(metrics::Stage::kLog, e.what());
          throw;
        }
        handlers_.CountFailure(FailureStage(failure.error), message);
      });
}

std::string THeronSMSService::StatusDetail() const {
  return StatusDetailText(handlers_.Served(), handlers_.Failed(),
                          IdTCPServer1.ConnectionCount(),
                          handlers_.LastFailure());
}

void THeronSMSService::ServiceCreate() {
  ADDLOG("Service Created", true, true);
}

void THeronSMSService::ServiceStart(bool& started) {
  ADDLOG("Service Start", true, true);
  // Before the listener, so that a failure leaves nothing serving.
  if (metrics_) {
    endpoint_ = std::make_unique<metrics::MetricsEndpoint>(
        *metrics_options_.listen, metrics_);
  }
  IdTCPServer1.SetDefaultPort(kRelayPort);
  // The listener's own loops feed the watchdog: a hung listener stops the
  // beats, and the service manager restarts the service. A paused service
  // still listens, and so still beats.
  if (const std::optional<service::KeepAlive> watchdog = Watchdog()) {
    IdTCPServer1.SetHeartbeat(
        std::chrono::duration_cast<std::chrono::milliseconds>(
            watchdog->interval),
        watchdog->send);
  }
  try {
    IdTCPServer1.SetActive(true);
  } catch (...) {
    endpoint_.reset();
    throw;
  }
  started = true;
}

void THeronSMSService::ServiceExecute() {
  ADDLOG("Service Execute", true, true);
  while (!Terminated()) ProcessRequests(true);
}

void THeronSMSService::ServiceStop(bool& stopped) {
  IdTCPServer1.WithSpareDescriptor(
      [this] { ADDLOG("Service Stop", true, true); });
  // Returns once every connection thread has ended, so a request still
  // waiting for the SMS panel holds up the stop.
  IdTCPServer1.SetActive(false);
  endpoint_.reset();
  stopped = true;
}

}  // namespace vela
