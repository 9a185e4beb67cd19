#include "app/untMain.h"

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "app/failure_stage.h"
#include "app/timing.h"
#include "log/panel_text.h"
#include "relay/request_cycle.h"
#include "soap_client/curl_transport.h"

namespace vela::app {

namespace {

metrics::Command CommandOf(std::string_view operation) {
  return operation == "SendSMS" ? metrics::Command::kSend
                                : metrics::Command::kDeliver;
}

// HANDLERS timed into DURATIONS when there are metrics; else none.
std::unique_ptr<relay::RequestHandler> Timed(relay::RequestHandler& handlers,
                                             const MetricsOptions& metrics) {
  if (!metrics.listen || metrics.durations == nullptr) return nullptr;
  return std::make_unique<TimedHandlers>(handlers, *metrics.durations);
}

}  // namespace

soap_client::TransportFactory PanelTransports(
    const soap_client::PanelSettings& settings) {
  const soap_client::ConnectionUse use =
      settings.wsdl_cache_seconds.count() > 0
          ? soap_client::ConnectionUse::kReused
          : soap_client::ConnectionUse::kFreshEach;
  return soap_client::MakeCurlTransportFactory(settings.ca_file, use);
}

THeronSMSService::THeronSMSService(log::DailyLog daily_log,
                                   relay::RequestHandler& handlers,
                                   std::chrono::milliseconds reply_timeout,
                                   MetricsOptions metrics)
    : TService("HeronSMSService"),
      log_(std::move(daily_log)),
      metrics_options_(std::move(metrics)),
      timed_handlers_(Timed(handlers, metrics_options_)),
      handlers_(timed_handlers_ ? *timed_handlers_ : handlers),
      log_reports_([this](std::string_view text) { LogMessage(text); }),
      dropped_reports_([this](std::string_view text) { LogMessage(text); }),
      request_reports_([this](std::string_view text) { LogWarning(text); }),
      IdTCPServer1([this](relay::Connection& context) {
        return IdTCPServer1Execute(context);
      }) {
  IdTCPServer1.SetDefaultPort(kRelayPort);
  IdTCPServer1.SetReplyTimeout(reply_timeout);
  IdTCPServer1.SetDroppedHandler([this](std::string_view reason) {
    counters_.CountDroppedConnection();
    dropped_reports_.Dropped(reason);
  });
  if (timed_handlers_) {
    metrics_ = std::make_shared<metrics::ServiceMetrics>(
        [this] {
          metrics::RelaySnapshot s = counters_.Snapshot();
          s.connections_open = IdTCPServer1.ConnectionCount();
          s.connections_total = IdTCPServer1.ConnectionsServed();
          if (const soap_client::DescriptionCache* cache =
                  metrics_options_.cache) {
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
  } catch (const log::ELogWriteError& e) {
    counters_.CountLostLogEntry();
    // The failure's own message stays as the log has always given it
    // ("I/O error 112"); this line says what and where.
    LogMessage(e.Detail());
    throw;
  }
  log_reports_.Written(log_.Folder());
}

bool THeronSMSService::WriteEntry(std::string_view msg,
                                  std::optional<std::string_view> named) const {
  try {
    log_.ADDLOG(msg, true, true);
    log_reports_.Written(log_.Folder());
    return true;
  } catch (const log::ELogWriteError& e) {
    counters_.CountLostLogEntry();
    log_reports_.Lost(e.Detail(), named);
  } catch (const std::exception& e) {
    counters_.CountLostLogEntry();
    log_reports_.Lost(e.what(), named);
  }
  return false;
}

void THeronSMSService::LogRequestFailure(const relay::RequestFailure& failure) {
  const std::string message = log::SafeLogMessage(
      failure.message, failure.panel_spans, failure.send_password);
  const std::string logged =
      message + " " + std::to_string(failure.help_context);
  if (WriteEntry(logged, std::nullopt)) {
    counters_.CountFailure(FailureStage(failure.error), message);
  } else {
    // What the status line should say first is that the log is lost.
    counters_.CountFailure(metrics::Stage::kLog,
                           "The daily log cannot be written: " + message);
  }
  request_reports_.Failed(failure, logged);
}

bool THeronSMSService::IdTCPServer1Execute(relay::Connection& context) {
  return relay::ServeRequestCycle(
      context, handlers_,
      [this](const relay::RequestFailure& failure) {
        LogRequestFailure(failure);
      },
      [this](std::string_view operation, std::optional<int32_t> reply) {
        counters_.CountReply(CommandOf(operation), reply);
      });
}

std::string THeronSMSService::StatusDetail() const {
  return StatusDetailText(counters_.Served(), counters_.Failed(),
                          IdTCPServer1.ConnectionCount(),
                          counters_.WithoutReply(), counters_.LastFailure());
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
  // A stop always stops: an entry that cannot be written is reported, and
  // the service would otherwise run on, unstoppable, until the disk had
  // room again.
  IdTCPServer1.WithSpareDescriptor(
      [this] { WriteEntry("Service Stop", "Service Stop"); });
  // Returns once every connection thread has ended, so a request still
  // waiting for the SMS panel holds up the stop; a client that does not
  // take its reply holds it up no longer than the reply time-out.
  IdTCPServer1.SetActive(false);
  endpoint_.reset();
  request_reports_.Flush();
  dropped_reports_.Flush();
  stopped = true;
}

}  // namespace vela::app
