#pragma once

#include <optional>
#include <string>
#include <string_view>

// Small WSDL 1.1 documents for the client's tests. The WSDL and SOAP binding
// namespaces get the unusual prefixes "w" and "s" so that matching by prefix
// would fail.
namespace vela::testing {

inline std::string Definitions(std::string_view target_namespace,
                               std::string_view content) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>"
         "<w:definitions xmlns:w=\"http://schemas.xmlsoap.org/wsdl/\" "
         "xmlns:s=\"http://schemas.xmlsoap.org/wsdl/soap/\" xmlns:tns=\"" +
         std::string(target_namespace) + "\" targetNamespace=\"" +
         std::string(target_namespace) + "\">" + std::string(content) +
         "</w:definitions>";
}

inline std::string Import(std::string_view location) {
  return "<w:import namespace=\"urn:any\" location=\"" + std::string(location) +
         "\"/>";
}

// The panel's service and port; no soap:address when ENDPOINT is empty.
inline std::string Service(std::string_view binding_qname,
                           std::string_view endpoint) {
  std::string port = "<w:port name=\"SmsPanelWebservicePort\" binding=\"" +
                     std::string(binding_qname) + "\">";
  if (!endpoint.empty()) {
    port += "<s:address location=\"" + std::string(endpoint) + "\"/>";
  }
  return "<w:service name=\"SmsPanelWebservice\">" + port +
         "</w:port></w:service>";
}

// One binding operation; an attribute is left out when its value is empty.
inline std::string Operation(std::string_view name,
                             std::optional<std::string_view> action,
                             std::optional<std::string_view> body_namespace) {
  std::string text = "<w:operation name=\"" + std::string(name) + "\">";
  text += "<s:operation";
  if (action) text += " soapAction=\"" + std::string(*action) + "\"";
  text += " style=\"rpc\"/><w:input><s:body use=\"encoded\"";
  if (body_namespace) {
    text += " namespace=\"" + std::string(*body_namespace) + "\"";
  }
  text += " encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"/>";
  text += "</w:input><w:output><s:body use=\"encoded\" namespace=\"urn:out\"/>";
  text += "</w:output></w:operation>";
  return text;
}

inline std::string Binding(std::string_view name, std::string_view operations) {
  return "<w:binding name=\"" + std::string(name) +
         "\" type=\"tns:SmsPanelWebservicePortType\"><s:binding "
         "style=\"rpc\" transport=\"http://schemas.xmlsoap.org/soap/http\"/>" +
         std::string(operations) + "</w:binding>";
}

}  // namespace vela::testing
