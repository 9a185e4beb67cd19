/*
 * Joins the configured scheme and host with a fixed path into the panel's addresses, and hands its
 * limits to the transports.
 */
#include "soap_client/panel_settings.h"

namespace vela::soap_client {
namespace {

// Keeps its leading slash, since the host is joined straight to it.
constexpr std::string_view kPanelPath = "/webservice/soap/smsService.php";
}  // namespace

std::string PanelSettings::DescriptionLocation() const {
  return EndpointAddress() + "?wsdl>0";
}

std::string PanelSettings::EndpointAddress() const {
  std::string address = scheme;
  address += "://";
  address += host;
  address += kPanelPath;
  return address;
}

Timeouts PanelSettings::TransportTimeouts() const {
  // Matched by position, so the order must follow that of Timeouts.
  return {connect_timeout, timeout, max_body_bytes};
}

}  // namespace vela::soap_client
