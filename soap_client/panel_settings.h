#pragma once

#include <chrono>
#include <string>

#include "soap_client/http_transport.h"

// Where the SMS panel is and how long the service waits for it. Read from
// the environment once in main (app/settings.h) and handed down from there.
namespace vela::soap_client {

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

}  // namespace vela::soap_client
