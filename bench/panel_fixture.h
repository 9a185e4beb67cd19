#pragma once

#include <memory>
#include <string>

#include "soap_client/http_transport.h"

// What the simulated panel says to one send request, recorded once over
// loopback, and a transport that says it again from memory, so that the
// benchmarks of the pieces measure our code and not the network.
namespace vela::bench {

struct PanelFixture {
  std::string description_location;    // as the proxy fetched it
  soap_client::HttpReply description;  // the simulator's whole description
  soap_client::HttpReply answer;       // its answer to send_sms: 4464
};

// Starts the panel simulator in process, makes one real send_sms call
// through the proxy and keeps both answers. Throws what the call throws.
PanelFixture RecordPanelFixture();

// Answers every GET with the description and every POST with the answer of
// FIXTURE, which must outlive it.
std::unique_ptr<soap_client::HttpTransport> MakeCannedTransport(
    const PanelFixture& fixture);

}  // namespace vela::bench
