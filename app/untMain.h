#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/failure_reports.h"
#include "app/relay_counters.h"
#include "log/daily_log.h"
#include "relay/connection.h"
#include "relay/request_handler.h"
#include "relay/tcp_server.h"
#include "service/service.h"

namespace vela {

// The port the relay listens on; nothing configures it.
inline constexpr uint16_t kRelayPort = 818;

// The one service of the process: keeps the relay listener IdTCPServer1
// active while it runs, and logs each lifecycle step to the daily log before
// taking it, so that a failed entry stops the step.
class THeronSMSService final : public service::TService {
 public:
  // HANDLERS serve the decoded relay requests and must outlive the service.
  // A reply that the client does not take within REPLY_TIMEOUT closes its
  // connection (0: no limit).
  THeronSMSService(
      DailyLog log, relay::RequestHandler& handlers,
      std::chrono::milliseconds reply_timeout = std::chrono::milliseconds(0));
  ~THeronSMSService() override;

  // Appends one entry to the daily log; throws EInOutError. A failure is
  // counted as a lost entry and named in the event log ("<system text>:
  // <path>") before it leaves. Any thread.
  void ADDLOG(std::string_view msg, bool dt1, bool dt2) const;

  // The listener's per-cycle event: one request cycle on CONTEXT, a failed
  // request logged here ("<message> <help context>", what the message
  // quotes of the panel written by SafeLogMessage), reported to the event
  // log as a warning and answered -100, whether or not its entry could be
  // written. False closes the connection.
  // Runs on the connection's thread.
  bool IdTCPServer1Execute(relay::Connection& context);

  // "N served, N failed, N connections open" (and ", N without a reply"
  // once there are such), counted since the start of the process. Any
  // thread.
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
  void WriteEntry(std::string_view msg,
                  std::optional<std::string_view> named) const;
  // The failure's entry, and its warning in the event log.
  void LogRequestFailure(const relay::RequestFailure& failure);

  const DailyLog log_;
  relay::RequestHandler& handlers_;
  mutable RelayCounters counters_;
  mutable LogFailureReports log_reports_;
  DroppedConnectionReports dropped_reports_;
  RequestFailureReports request_reports_;
  // Declared last so that it is destroyed (and deactivated) first, while the
  // log and the handlers its connections use still exist.
  relay::TcpServer IdTCPServer1;
};

}  // namespace vela
