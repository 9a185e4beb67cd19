#include "app/untMain.h"

#include <chrono>
#include <optional>
#include <string>

#include "log/panel_text.h"
#include "relay/request_cycle.h"

namespace vela {

THeronSMSService::THeronSMSService(DailyLog log,
                                   relay::RequestHandler& handlers)
    : TService("HeronSMSService"),
      log_(std::move(log)),
      handlers_(handlers),
      IdTCPServer1([this](relay::Connection& context) {
        return IdTCPServer1Execute(context);
      }) {
  IdTCPServer1.SetDefaultPort(kRelayPort);
}

THeronSMSService::~THeronSMSService() = default;

void THeronSMSService::ADDLOG(std::string_view msg, bool dt1, bool dt2) const {
  log_.ADDLOG(msg, dt1, dt2);
}

bool THeronSMSService::IdTCPServer1Execute(relay::Connection& context) {
  return relay::ServeRequestCycle(
      context, handlers_, [this](const relay::RequestFailure& failure) {
        ADDLOG(SafeLogMessage(failure.message, failure.panel_spans,
                              failure.send_password) +
                   " " + std::to_string(failure.help_context),
               true, true);
      });
}

std::string THeronSMSService::StatusDetail() const {
  return RelayCountersText(handlers_.Served(), handlers_.Failed(),
                           IdTCPServer1.ConnectionCount());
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
  IdTCPServer1.WithSpareDescriptor(
      [this] { ADDLOG("Service Stop", true, true); });
  // Returns once every connection thread has ended, so a request still
  // waiting for the SMS panel holds up the stop.
  IdTCPServer1.SetActive(false);
  stopped = true;
}

}  // namespace vela
