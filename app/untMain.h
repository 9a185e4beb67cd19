#pragma once

#include <cstdint>
#include <string>
#include <string_view>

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
  THeronSMSService(DailyLog log, relay::RequestHandler& handlers);
  ~THeronSMSService() override;

  // Appends one entry to the daily log; throws EInOutError. Any thread.
  void ADDLOG(std::string_view msg, bool dt1, bool dt2) const;

  // The listener's per-cycle event: one request cycle on CONTEXT, a failed
  // request logged here ("<message> <help context>", what the message
  // quotes of the panel written by SafeLogMessage) and answered -100. False
  // closes the connection.
  // Runs on the connection's thread.
  bool IdTCPServer1Execute(relay::Connection& context);

  // "N served, N failed, N connections open", counted since the start of
  // the process. Any thread.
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
  // Declared last so that it is destroyed (and deactivated) first, while the
  // log and the handlers its connections use still exist.
  relay::TcpServer IdTCPServer1;
};

}  // namespace vela
