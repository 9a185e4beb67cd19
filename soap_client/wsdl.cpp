#include "soap_client/wsdl.h"

#include <cerrno>
#include <deque>
#include <fstream>
#include <iterator>
#include <optional>
#include <unordered_set>

#include "base/error_text.h"
#include "base/exception.h"
#include "xml/encoding.h"
#include "xml/reader.h"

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

// A qualified name resolved through the prefixes in scope at its element.
struct QName {
  std::string namespace_uri;
  std::string local;
};

// Nothing when TEXT is empty or its prefix is not declared where READER
// stands.
std::optional<QName> ResolveQName(const xml::Reader& reader,
                                  std::string_view text) {
  const size_t colon = text.find(':');
  const bool prefixed = colon != std::string_view::npos;
  const std::string_view local = prefixed ? text.substr(colon + 1) : text;
  const std::string_view namespace_uri =
      reader.ResolvePrefix(prefixed ? text.substr(0, colon) : "");
  if (local.empty() || (prefixed && namespace_uri.empty())) {
    return std::nullopt;
  }
  return QName{std::string(namespace_uri), std::string(local)};
}

std::string_view Unprefixed(const xml::Reader& reader, std::string_view name) {
  return reader.AttributeValue({}, name).value_or("");
}

bool IsWsdl(const xml::Reader& reader, std::string_view namespace_uri,
            std::string_view local) {
  return reader.LocalName() == local && reader.NamespaceUri() == namespace_uri;
}

}  // namespace

struct PortItems {
  std::string name;
  std::optional<QName> binding;  // the binding attribute, resolved
  bool has_address = false;      // the first soap:address was read
  std::string address;           // its location
};

struct ServiceItems {
  std::string name;
  std::vector<PortItems> ports;
};

// What one document says that a binding may need, in document order.
struct ServiceDescription::Document {
  bool definitions = false;  // the root is wsdl:definitions
  std::string target_namespace;
  std::vector<ServiceItems> services;
  std::vector<BindingItems> bindings;
};

namespace {

// Where an element stands among the items read; everything else is only
// checked.
enum class Context {
  kOther,
  kDefinitions,
  kService,
  kPort,
  kBinding,
  kOperation,
  kInput
};

struct OperationSeen {
  bool soap_operation = false;
  bool input = false;
  bool body = false;
};

// Reads TEXT through, taking the items of DOCUMENT and the import
// locations as they pass.
std::vector<std::string> ReadItems(std::string_view text,
                                   ServiceDescription::Document& document) {
  std::vector<std::string> imports;
  xml::Reader reader(text);
  std::vector<Context> open;
  OperationSeen seen;
  for (xml::Event event = reader.Next(); event != xml::Event::kEnd;
       event = reader.Next()) {
    if (event == xml::Event::kEndElement) {
      open.pop_back();
      continue;
    }
    if (event != xml::Event::kStartElement) continue;
    const Context parent = open.empty() ? Context::kOther : open.back();
    Context context = Context::kOther;
    if (open.empty()) {
      if (IsWsdl(reader, kWsdlNamespace, "definitions")) {
        context = Context::kDefinitions;
        document.definitions = true;
        document.target_namespace = Unprefixed(reader, "targetNamespace");
      }
    } else if (parent == Context::kDefinitions) {
      if (IsWsdl(reader, kWsdlNamespace, "import")) {
        imports.emplace_back(Unprefixed(reader, "location"));
      } else if (IsWsdl(reader, kWsdlNamespace, "service")) {
        context = Context::kService;
        document.services.push_back(
            {std::string(Unprefixed(reader, "name")), {}});
      } else if (IsWsdl(reader, kWsdlNamespace, "binding")) {
        context = Context::kBinding;
        document.bindings.push_back(
            {std::string(Unprefixed(reader, "name")), {}});
      }
    } else if (parent == Context::kService) {
      if (IsWsdl(reader, kWsdlNamespace, "port")) {
        context = Context::kPort;
        document.services.back().ports.push_back(
            {std::string(Unprefixed(reader, "name")),
             ResolveQName(reader, Unprefixed(reader, "binding")),
             false,
             {}});
      }
    } else if (parent == Context::kPort) {
      PortItems& port = document.services.back().ports.back();
      if (!port.has_address && IsWsdl(reader, kWsdlSoapNamespace, "address")) {
        port.has_address = true;
        port.address = Unprefixed(reader, "location");
      }
    } else if (parent == Context::kBinding) {
      if (IsWsdl(reader, kWsdlNamespace, "operation")) {
        context = Context::kOperation;
        seen = {};
        document.bindings.back().operations.emplace_back(
            std::string(Unprefixed(reader, "name")), OperationBinding{});
      }
    } else if (parent == Context::kOperation) {
      OperationBinding& operation =
          document.bindings.back().operations.back().second;
      if (!seen.soap_operation &&
          IsWsdl(reader, kWsdlSoapNamespace, "operation")) {
        seen.soap_operation = true;
        operation.soap_action = Unprefixed(reader, "soapAction");
      } else if (!seen.input && IsWsdl(reader, kWsdlNamespace, "input")) {
        seen.input = true;
        context = Context::kInput;
      }
    } else if (parent == Context::kInput) {
      if (!seen.body && IsWsdl(reader, kWsdlSoapNamespace, "body")) {
        seen.body = true;
        document.bindings.back().operations.back().second.input_namespace =
            Unprefixed(reader, "namespace");
      }
    }
    open.push_back(context);
  }
  if (!reader.HasRoot()) {
    throw xml::EDOMParseError("No document element found at offset " +
                              std::to_string(text.size()));
  }
  return imports;
}

}  // namespace

std::optional<OperationBinding> PortBinding::Operation(
    std::string_view name) const {
  if (binding == nullptr) return std::nullopt;
  for (const auto& [operation_name, operation] : binding->operations) {
    if (operation_name == name) return operation;
  }
  return std::nullopt;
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
  size_t budget = transport.MaxBodyBytes();
  while (!pending.empty()) {
    Pending next = std::move(pending.front());
    pending.pop_front();
    const std::vector<std::string> imports = description->LoadDocument(
        next.location, next.depth == 0, transport, budget);
    if (next.depth >= kMaxImportDepth) continue;
    for (const std::string& import : imports) {
      const std::string_view target = TrimLocation(import);
      if (target.empty()) continue;
      std::string resolved = ResolveReference(next.location, target);
      if (!seen.insert(resolved).second) continue;
      // Counted when named, so that a long list of imports costs no fetch
      // past the limit.
      if (seen.size() > kMaxDocuments) {
        throw Exception(
            MessageBuilder()
                .Own("Unable to load WSDL File/Location: ")
                .Panel(resolved)
                .Own(".  Error [The service description and its imports "
                     "exceed " +
                     std::to_string(kMaxDocuments) + " documents]"));
      }
      pending.push_back({std::move(resolved), next.depth + 1});
    }
  }
  return description;
}

std::vector<std::string> ServiceDescription::LoadDocument(
    const std::string& location, bool from_caller, HttpTransport& transport,
    size_t& budget) {
  auto document = std::make_unique<Document>();
  std::vector<std::string> imports;
  try {
    // The text lives only while it is read: what is kept is the items.
    std::string text;
    std::string_view charset;
    HttpReply reply;
    if (IsHttpLocation(location)) {
      reply = transport.Get(location);
      text = std::move(reply.body);
      charset = xml::CharsetOf(reply.content_type);
    } else if (from_caller) {
      text = ReadLocalFile(location);
    } else {
      throw ESOAPHTTPException(MessageBuilder()
                                   .Own("Invalid url '")
                                   .Panel(location)
                                   .Own(kInvalidScheme));
    }
    if (text.size() > budget) {
      throw Exception("The service description and its imports exceed " +
                      std::to_string(transport.MaxBodyBytes()) + " bytes");
    }
    budget -= text.size();
    if (text.empty()) throw Exception("Empty document");
    std::optional<std::string> utf8 = xml::ToUtf8(text, charset);
    if (utf8) text = std::move(*utf8);
    imports = ReadItems(text, *document);
  } catch (const Exception& failure) {
    // An imported document's location is the panel's word.
    MessageBuilder message;
    message.Own("Unable to load WSDL File/Location: ");
    if (from_caller) {
      message.Own(location);
    } else {
      message.Panel(location);
    }
    throw Exception(message.Own(".  Error [")
                        .Quote(failure.what(), failure.PanelSpans())
                        .Own("]"));
  }
  documents_.push_back(std::move(document));
  return imports;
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
  const QName* binding_name = nullptr;
  for (const auto& document : documents_) {
    for (const ServiceItems& service_items : document->services) {
      if (service_items.name != service) continue;
      // The service's first port of that name, if any.
      const PortItems* port_items = nullptr;
      for (const PortItems& candidate : service_items.ports) {
        if (candidate.name == port) {
          port_items = &candidate;
          break;
        }
      }
      if (port_items == nullptr) continue;
      if (binding_name == nullptr && port_items->binding) {
        binding_name = &*port_items->binding;
      }
      if (result.endpoint.empty()) result.endpoint = port_items->address;
    }
  }
  if (binding_name != nullptr) {
    ReadBinding(binding_name->namespace_uri, binding_name->local, result);
  }
  return result;
}

void ServiceDescription::ReadBinding(std::string_view namespace_uri,
                                     std::string_view local,
                                     PortBinding& result) const {
  for (const auto& document : documents_) {
    if (!document->definitions || document->target_namespace != namespace_uri) {
      continue;
    }
    for (const BindingItems& binding : document->bindings) {
      if (binding.name != local) continue;
      result.binding_found = true;
      result.binding = &binding;
      return;
    }
  }
}

}  // namespace vela::soap
