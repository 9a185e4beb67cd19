#include "soap_client/wsdl.h"

#include <cerrno>
#include <deque>
#include <fstream>
#include <iterator>
#include <optional>
#include <pugixml.hpp>
#include <unordered_set>

#include "base/error_text.h"
#include "base/exception.h"
#include "soap/xml.h"

namespace vela::soap {
namespace {

constexpr std::string_view kInvalidScheme =
    "' - only supports 'http' and 'https' schemes";

std::string ReadLocalFile(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    const int error = errno;
    throw EInOutError("Cannot open file \"" + path + "\". " + ErrorText(error),
                      error);
  }
  std::string text((std::istreambuf_iterator<char>(file)),
                   std::istreambuf_iterator<char>());
  if (file.bad()) {
    throw EInOutError("Cannot read file \"" + path + "\"", EIO);
  }
  return text;
}

std::string_view AttributeValue(const XmlDocument& xml, pugi::xml_node element,
                                std::string_view name) {
  return xml.FindAttribute(element, {}, name).value();
}

// Calls VISIT for each child element of PARENT that is NAMESPACE_URI:LOCAL.
template <class Visit>
void ForEachChild(const XmlDocument& xml, pugi::xml_node parent,
                  std::string_view namespace_uri, std::string_view local,
                  Visit visit) {
  for (pugi::xml_node child = FirstChildElement(parent); child;
       child = NextSiblingElement(child)) {
    if (xml.IsElement(child, namespace_uri, local)) visit(child);
  }
}

// The first child element of PARENT that is NAMESPACE_URI:LOCAL and, with
// NAME given, has that name attribute.
pugi::xml_node FindChild(const XmlDocument& xml, pugi::xml_node parent,
                         std::string_view namespace_uri, std::string_view local,
                         const std::string_view* name = nullptr) {
  for (pugi::xml_node child = FirstChildElement(parent); child;
       child = NextSiblingElement(child)) {
    if (xml.IsElement(child, namespace_uri, local) &&
        (name == nullptr || AttributeValue(xml, child, "name") == *name)) {
      return child;
    }
  }
  return {};
}

OperationBinding ReadOperation(const XmlDocument& xml,
                               pugi::xml_node operation) {
  OperationBinding binding;
  const pugi::xml_node soap_operation =
      FindChild(xml, operation, kWsdlSoapNamespace, "operation");
  binding.soap_action = AttributeValue(xml, soap_operation, "soapAction");
  const pugi::xml_node input =
      FindChild(xml, operation, kWsdlNamespace, "input");
  const pugi::xml_node body = FindChild(xml, input, kWsdlSoapNamespace, "body");
  binding.input_namespace = AttributeValue(xml, body, "namespace");
  return binding;
}

// A qualified name resolved through the prefixes in scope at its element.
struct QName {
  std::string_view namespace_uri;
  std::string_view local;
};

// Nothing when TEXT is empty or its prefix is not declared at CONTEXT.
std::optional<QName> ResolveQName(const XmlDocument& xml,
                                  pugi::xml_node context,
                                  std::string_view text) {
  const size_t colon = text.find(':');
  const bool prefixed = colon != std::string_view::npos;
  QName name;
  name.local = prefixed ? text.substr(colon + 1) : text;
  name.namespace_uri =
      xml.ResolvePrefix(context, prefixed ? text.substr(0, colon) : "");
  if (name.local.empty() || (prefixed && name.namespace_uri.empty())) {
    return std::nullopt;
  }
  return name;
}

}  // namespace

struct ServiceDescription::Document {
  std::string location;
  std::string text;  // parsed in place: XML points into it
  XmlDocument xml;
  pugi::xml_node definitions;  // empty unless the root is wsdl:definitions
  std::string_view target_namespace;
};

// Only the operation being called is read: a description names many.
std::optional<OperationBinding> PortBinding::Operation(
    std::string_view name) const {
  if (document == nullptr) return std::nullopt;
  const pugi::xml_node operation =
      FindChild(*document, binding, kWsdlNamespace, "operation", &name);
  if (!operation) return std::nullopt;
  return ReadOperation(*document, operation);
}

ServiceDescription::ServiceDescription() = default;
ServiceDescription::~ServiceDescription() = default;

std::unique_ptr<ServiceDescription> ServiceDescription::Load(
    std::string_view location, HttpTransport& transport) {
  std::unique_ptr<ServiceDescription> description(new ServiceDescription());
  // Breadth first: a document comes before its imports, and each document
  // is reached at its smallest depth.
  struct Pending {
    std::string location;
    int depth;
  };
  std::deque<Pending> pending{{std::string(TrimLocation(location)), 0}};
  // A hashed set: a hostile description may list a great many imports.
  std::unordered_set<std::string> seen{pending.front().location};
  while (!pending.empty()) {
    Pending next = std::move(pending.front());
    pending.pop_front();
    const Document& document =
        description->LoadDocument(next.location, next.depth == 0, transport);
    if (next.depth >= kMaxImportDepth) continue;
    ForEachChild(
        document.xml, document.definitions, kWsdlNamespace, "import",
        [&](pugi::xml_node import) {
          const std::string_view target =
              TrimLocation(AttributeValue(document.xml, import, "location"));
          if (target.empty()) return;
          std::string resolved = ResolveReference(document.location, target);
          if (!seen.insert(resolved).second) return;
          // Counted when named, so that a long list of imports costs no
          // fetch past the limit.
          if (seen.size() > kMaxDocuments) {
            throw EWSDLLoadError(
                MessageBuilder()
                    .Own("Unable to load WSDL File/Location: ")
                    .Panel(resolved)
                    .Own(".  Error [The service description and its imports "
                         "exceed " +
                         std::to_string(kMaxDocuments) + " documents]"));
          }
          pending.push_back({std::move(resolved), next.depth + 1});
        });
  }
  return description;
}

const ServiceDescription::Document& ServiceDescription::LoadDocument(
    const std::string& location, bool from_caller, HttpTransport& transport) {
  auto document = std::make_unique<Document>();
  document->location = location;
  try {
    if (IsHttpLocation(location)) {
      document->text = transport.Get(location).body;
    } else if (from_caller) {
      document->text = ReadLocalFile(location);
    } else {
      throw ESOAPHTTPException(MessageBuilder()
                                   .Own("Invalid url '")
                                   .Panel(location)
                                   .Own(kInvalidScheme));
    }
    if (document->text.empty()) throw Exception("Empty document");
    if (!document->xml.ParseInPlace(document->text)) {
      throw EDOMParseError("No document element found at offset " +
                           std::to_string(document->text.size()));
    }
  } catch (const Exception& failure) {
    // An imported document's location is the panel's word.
    MessageBuilder message;
    message.Own("Unable to load WSDL File/Location: ");
    if (from_caller) {
      message.Own(location);
    } else {
      message.Panel(location);
    }
    throw EWSDLLoadError(message.Own(".  Error [")
                             .Quote(failure.what(), failure.PanelSpans())
                             .Own("]"));
  }
  const pugi::xml_node root = document->xml.DocumentElement();
  if (document->xml.IsElement(root, kWsdlNamespace, "definitions")) {
    document->definitions = root;
    document->target_namespace =
        AttributeValue(document->xml, root, "targetNamespace");
  }
  documents_.push_back(std::move(document));
  return *documents_.back();
}

const PortBinding& ServiceDescription::Port(std::string_view service,
                                            std::string_view port) {
  for (const auto& [names, binding] : ports_) {
    if (names.first == service && names.second == port) return *binding;
  }
  ports_.emplace_back(std::make_pair(std::string(service), std::string(port)),
                      std::make_unique<PortBinding>(FindPort(service, port)));
  return *ports_.back().second;
}

PortBinding ServiceDescription::FindPort(std::string_view service,
                                         std::string_view port) const {
  PortBinding result;
  std::optional<QName> binding_name;
  for (const auto& document : documents_) {
    const XmlDocument& xml = document->xml;
    ForEachChild(
        xml, document->definitions, kWsdlNamespace, "service",
        [&](pugi::xml_node service_element) {
          if (AttributeValue(xml, service_element, "name") != service) {
            return;
          }
          const pugi::xml_node port_element =
              FindChild(xml, service_element, kWsdlNamespace, "port", &port);
          if (!binding_name) {
            binding_name =
                ResolveQName(xml, port_element,
                             AttributeValue(xml, port_element, "binding"));
          }
          if (result.endpoint.empty()) {
            result.endpoint = AttributeValue(
                xml,
                FindChild(xml, port_element, kWsdlSoapNamespace, "address"),
                "location");
          }
        });
  }
  if (binding_name) {
    ReadBinding(binding_name->namespace_uri, binding_name->local, result);
  }
  return result;
}

void ServiceDescription::ReadBinding(std::string_view namespace_uri,
                                     std::string_view local,
                                     PortBinding& result) const {
  for (const auto& document : documents_) {
    if (document->target_namespace != namespace_uri) continue;
    const pugi::xml_node binding =
        FindChild(document->xml, document->definitions, kWsdlNamespace,
                  "binding", &local);
    if (!binding) continue;
    result.binding_found = true;
    result.binding = binding;
    result.document = &document->xml;
    return;
  }
}

}  // namespace vela::soap
