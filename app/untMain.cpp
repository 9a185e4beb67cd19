#include "app/untMain.h"

#include <chrono>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "log/panel_text.h"
#include "relay/request_cycle.h"

namespace vela {

THeronSMSService::THeronSMSService(DailyLog log,
                                   relay::RequestHandler& handlers,
                                   std::chrono::milliseconds reply_timeout)
    : TService("HeronSMSService"),
      log_(std::move(log)),
      handlers_(handlers),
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
}

THeronSMSService::~THeronSMSService() = default;

void THeronSMSService::ADDLOG(std::string_view msg, bool dt1, bool dt2) const {
  try {
    log_.ADDLOG(msg, dt1, dt2);
  } catch (const ELogWriteError& e) {
    counters_.CountLostLogEntry();
    // The failure's own message stays as the log has always given it
    // ("I/O error 112"); this line says what and where.
    LogMessage(e.Detail());
    throw;
  }
  log_reports_.Written(log_.Folder());
}

void THeronSMSService::WriteEntry(std::string_view msg,
                                  std::optional<std::string_view> named) const {
  try {
    log_.ADDLOG(msg, true, true);
    log_reports_.Written(log_.Folder());
  } catch (const ELogWriteError& e) {
    counters_.CountLostLogEntry();
    log_reports_.Lost(e.Detail(), named);
  } catch (const std::exception& e) {
    counters_.CountLostLogEntry();
    log_reports_.Lost(e.what(), named);
  }
}

void THeronSMSService::LogRequestFailure(const relay::RequestFailure& failure) {
  const std::string logged =
      SafeLogMessage(failure.message, failure.panel_spans,
                     failure.send_password) +
      " " + std::to_string(failure.help_context);
  WriteEntry(logged, std::nullopt);
  request_reports_.Failed(failure, logged);
}

bool THeronSMSService::IdTCPServer1Execute(relay::Connection& context) {
  return relay::ServeRequestCycle(
      context, handlers_,
      [this](const relay::RequestFailure& failure) {
        LogRequestFailure(failure);
      },
      [this](std::optional<int32_t> reply) { counters_.CountReply(reply); });
}

std::string THeronSMSService::StatusDetail() const {
  return RelayCountersText(counters_.Served(), counters_.Failed(),
                           IdTCPServer1.ConnectionCount(),
                           counters_.WithoutReply());
}

void THeronSMSService::ServiceCreate() {
  ADDLOG("Service Created", true, true);
}

void THeronSMSService::ServiceStart(bool& started) {
  ADDLOG("Service Start", true, true);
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
  IdTCPServer1.SetActive(true);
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
  request_reports_.Flush();
  dropped_reports_.Flush();
  stopped = true;
}

}  // namespace vela
