#pragma once

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>

#include "soap_client/http_transport.h"

// Where the SMS panel is and how long the service waits for it. Read from
// the environment once in main and handed down from there.
namespace vela::soap {

// The largest VELASMS_PANEL_MAX_BYTES: 4 GiB, beyond any SOAP answer.
inline constexpr size_t kMaxPanelBodyBytes = size_t{1} << 32;

// The range of VELASMS_PANEL_MAX_EXCHANGES, and its default.
inline constexpr size_t kMaxPanelExchanges = 65535;
inline constexpr size_t kDefaultPanelExchanges = 1024;

struct PanelSettings {
  std::string scheme = "http";     // "http" or "https"
  std::string host = "localhost";  // host or host:port
  std::chrono::seconds connect_timeout{30};
  std::chrono::seconds timeout{60};              // one handler call as a whole
  size_t max_body_bytes = kDefaultMaxBodyBytes;  // each body from the panel
  // A PEM bundle of the authorities https trusts; empty: the system's.
  std::string ca_file;
  // How long a loaded description serves later calls (and connections to
  // the panel are kept); 0: every call loads its own, as by design.
  std::chrono::seconds wsdl_cache_seconds{0};
  // How many calls may be with the panel at once, across all connections;
  // a call waits its turn within its own time budget.
  size_t max_exchanges = kDefaultPanelExchanges;

  // "<scheme>://<host>/webservice/soap/smsService.php?wsdl>0"
  std::string DescriptionLocation() const;
  // "<scheme>://<host>/webservice/soap/smsService.php"
  std::string EndpointAddress() const;
  Timeouts TransportTimeouts() const;
};

// Reads VELASMS_PANEL_HOST (host or host:port, optionally after "http://" or
// "https://"; default localhost), VELASMS_PANEL_CONNECT_TIMEOUT (default 30)
// and VELASMS_PANEL_TIMEOUT (default 60), both whole seconds above 0, and
// VELASMS_PANEL_MAX_BYTES (default 16777216), whole bytes from 1 to
// kMaxPanelBodyBytes, VELASMS_PANEL_CA_FILE (a readable file; default the
// system's bundle), VELASMS_WSDL_CACHE_SECONDS (default 0, whole seconds
// from 0) and VELASMS_PANEL_MAX_EXCHANGES (default 1024, whole calls from 1
// to kMaxPanelExchanges). An unusable value means the default and writes one
// warning line to WARNINGS; an empty one means the default silently. Call from
// one thread.
PanelSettings LoadPanelSettings(std::ostream& warnings);

// As above with the variables looked up through GETENV (nullptr: unset).
PanelSettings LoadPanelSettings(
    const std::function<const char*(const char*)>& getenv,
    std::ostream& warnings);

}  // namespace vela::soap
