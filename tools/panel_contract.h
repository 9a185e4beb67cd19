#pragma once

#include <string>
#include <string_view>
#include <vector>

// The SMS panel's contract as the simulated panel publishes it: the 23
// operations with their parameters and results, and the WSDL 1.1 description
// (SOAP 1.1, RPC style, encoded) served at the panel's description location.
// The endpoint path, the SOAP actions and the operation namespace that the
// description names are deliberately not the client's built-in fallbacks, so
// a request that reaches the endpoint with them proves they were read from
// the description.
namespace vela::tools {

// Where clients fetch the description: path, "?", and one of these queries.
inline constexpr std::string_view kDescriptionPath =
    "/webservice/soap/smsService.php";
inline constexpr std::string_view kDescriptionQueries[] = {"wsdl>0", "wsdl%3E0",
                                                           "wsdl%3e0"};

// Path and query of the endpoint the description names.
inline constexpr std::string_view kEndpointTarget =
    "/sms-panel/soap/endpoint.php?sim=1";
// The namespace of every operation element in the description's binding.
inline constexpr std::string_view kOperationNamespace =
    "urn:sms_panel_simulator";
// The namespace of the contract's types.
inline constexpr std::string_view kTypesNamespace = "urn:sms_webservice_wsdl";

struct ContractParameter {
  std::string name;  // the name on the wire ("read" for read_)
  std::string type;  // a QName: xsd:string, xsd:int, tns:ArrayOfString, ...
};

struct ContractOperation {
  std::string name;
  std::vector<ContractParameter> parameters;
  std::string result;  // a QName as for parameters
};

// A structure that results carry, as the description's types declare it.
struct ContractStructure {
  std::string name;
  std::vector<ContractParameter> fields;  // in declared order
};

// The 23 operations in the contract's order. Safe from any thread.
const std::vector<ContractOperation>& ContractOperations();

// The structures in the contract's order. Safe from any thread.
const std::vector<ContractStructure>& ContractStructures();

// The operation named NAME, or nullptr.
const ContractOperation* FindOperation(std::string_view name);

// The SOAP action the description gives operation OPERATION.
std::string SoapActionOf(std::string_view operation);

// The description, naming ENDPOINT_URL ("http://host:port/path?query") as
// the address of port SmsPanelWebservicePort of service SmsPanelWebservice.
// A decoy service with the same port name and a binding of its own precedes
// it, so a client that binds by the wrong names posts to the wrong place.
std::string PanelDescription(std::string_view endpoint_url);

// TEXT escaped for XML content and attribute values.
std::string XmlEscape(std::string_view text);

}  // namespace vela::tools
