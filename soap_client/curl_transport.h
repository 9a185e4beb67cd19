#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "soap_client/http_transport.h"

// The transport of the SMS panel client over libcurl.
namespace vela::soap_client {

// Initialises libcurl once per process. Call in main before any thread
// starts; later calls do nothing. Throws vela::Exception on failure.
void InitHttpLibrary();

// How a transport's exchanges use connections to the panel.
enum class ConnectionUse {
  // As HttpTransport says: each GET on a connection of its own; the POSTs
  // share one, kept until the transport goes or an exchange fails.
  kPerTransport,
  // Every exchange on a new connection, closed after it, however long the
  // transport lives: a transport kept for many proxies still shows the
  // panel one connection per exchange, as a transport per proxy would.
  kFreshEach,
  // The GET and the POST share one connection, kept between exchanges; a
  // failed POST closes it.
  kReused,
};

// The transport over libcurl with ConnectionUse::kPerTransport.
// https certificates are validated. Proxy settings come from the usual
// environment variables (http_proxy, https_proxy, no_proxy). Throws
// vela::Exception when libcurl cannot be set up. Safe from any thread.
std::unique_ptr<HttpTransport> MakeCurlTransport(const Timeouts& timeouts);

// Makes transports as MakeCurlTransportUsing does with USE, trusting the
// authorities in the PEM bundle CA_FILE in place of the system's (empty:
// the system's). Safe from any thread.
TransportFactory MakeCurlTransportFactory(
    std::string ca_file, ConnectionUse use = ConnectionUse::kPerTransport);

// As MakeCurlTransport, with connections used as USE says, and CA_FILE
// as for MakeCurlTransportFactory. The transport
// keeps its two easy handles (GET and POST), set up at their first
// exchange, for its life, so a long-lived transport costs no handle set-up
// per exchange, and libcurl's multi handle (two descriptors), from its
// first exchange on (made again after a failed POST), so that an exchange
// costs no multi handle set-up either. Between calls it holds no
// connection with kFreshEach, and the kept connection with the others.
// With kFreshEach a POST's connection, the call's last, is closed at Rest(),
// at the next exchange, on failure or with the transport, whichever comes
// first: a call's client need not wait for the close.
std::unique_ptr<HttpTransport> MakeCurlTransportUsing(
    const Timeouts& timeouts, ConnectionUse use, std::string_view ca_file = {});

}  // namespace vela::soap_client
