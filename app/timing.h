#pragma once

#include <memory>
#include <string_view>

#include "metrics/service_metrics.h"
#include "relay/request_handler.h"
#include "soap_client/http_transport.h"

// What the metrics time: the handler calls and the exchanges with the panel.
namespace vela::app {

// The handlers it wraps, with the time of every call, failed ones too, put
// into DURATIONS by command. Safe from as many threads as the wrapped
// handlers are.
class TimedHandlers final : public relay::RequestHandler {
 public:
  // HANDLERS and DURATIONS must outlive this object.
  TimedHandlers(relay::RequestHandler& handlers,
                metrics::DurationHistograms& durations)
      : handlers_(handlers), durations_(durations) {}

  // The wrapped handlers' context: the calls pass it on to them.
  std::unique_ptr<relay::ConnectionContext> NewConnectionContext() override {
    return handlers_.NewConnectionContext();
  }
  uint16_t SendSMS(relay::ConnectionContext& context,
                   std::string_view sender_number, std::string_view username,
                   std::string_view password, std::string_view receiver_number,
                   std::string_view note) override;
  int32_t GetDeliverState(relay::ConnectionContext& context, uint16_t smsid,
                          int32_t dargah) override;

 private:
  relay::RequestHandler& handlers_;
  metrics::DurationHistograms& durations_;
};

// The transports of TRANSPORTS with each exchange timed into DURATIONS,
// failed ones too: a GET as a description exchange, a POST as a call.
// DURATIONS must outlive the transports. Safe from any thread, as
// TRANSPORTS is.
soap_client::TransportFactory TimedTransports(
    soap_client::TransportFactory transports,
    metrics::DurationHistograms& durations);

}  // namespace vela::app
