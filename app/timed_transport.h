#pragma once

#include "metrics/service_metrics.h"
#include "soap_client/http_transport.h"

namespace vela {

// The transports of TRANSPORTS with each exchange timed into DURATIONS,
// failed ones too: a GET as a description exchange, a POST as a call.
// DURATIONS must outlive the transports. Safe from any thread, as
// TRANSPORTS is.
soap::TransportFactory TimedTransports(soap::TransportFactory transports,
                                       metrics::DurationHistograms& durations);

}  // namespace vela
