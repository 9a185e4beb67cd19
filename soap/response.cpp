#include "soap/response.h"

#include <limits>
#include <span>
#include <unordered_map>

#include "base/ascii.h"
#include "base/exception.h"
#include "base/integer_text.h"
#include "soap/envelope.h"
#include "soap/xml.h"

namespace vela::soap {

struct SoapResponse::Impl {
  std::string body;  // the parsed document points into it
  XmlDocument doc;
  pugi::xml_node response;  // the Body's first child element, if any
  // id attribute → element, built at the first href (few answers have one).
  mutable std::unordered_map<std::string_view, pugi::xml_node> ids;
  mutable bool ids_indexed = false;
};

namespace {

[[noreturn]] void InvalidResponse() {
  throw ESOAPDomConvertError("Invalid SOAP response");
}

// The first child element of PARENT whose local name is NAME, case ignored.
pugi::xml_node ChildIgnoringCase(pugi::xml_node parent, std::string_view name) {
  for (pugi::xml_node child = FirstChildElement(parent); child;
       child = NextSiblingElement(child)) {
    if (EqualsIgnoreCase(LocalName(child), name)) return child;
  }
  return {};
}

pugi::xml_node CheckEnvelope(const XmlDocument& doc) {
  const pugi::xml_node envelope = doc.DocumentElement();
  if (!envelope) throw ESOAPDomConvertError("Invalid SOAP Response");
  const std::string_view ns = doc.NamespaceUri(envelope);
  if (LocalName(envelope) != "Envelope" ||
      (ns != kSoapEnvelopeNamespace && ns != kSoap12EnvelopeNamespace)) {
    throw ESOAPDomConvertError(MessageBuilder()
                                   .Own("DocumentElement ")
                                   .Own(kSoapEnvelopeNamespace)
                                   .Own(":Envelope expected, ")
                                   .Panel(ns)
                                   .Own(":")
                                   .Panel(LocalName(envelope))
                                   .Own(" found"));
  }
  if (!FirstChildElement(envelope)) {
    throw ESOAPDomConvertError("Invalid SOAP request");
  }
  return envelope;
}

bool IsTrue(pugi::xml_attribute attribute) {
  const std::string_view value = attribute.value();
  return value == "1" || value == "true";
}

// No header handlers are registered: an entry is ignored unless it must be
// understood.
void CheckHeaderEntries(const XmlDocument& doc, pugi::xml_node header,
                        std::string_view envelope_ns) {
  for (pugi::xml_node entry = FirstChildElement(header); entry;
       entry = NextSiblingElement(entry)) {
    if (IsTrue(doc.FindAttribute(entry, "", "mustUnderstand")) ||
        IsTrue(doc.FindAttribute(entry, envelope_ns, "mustUnderstand"))) {
      throw ERemotableException(MessageBuilder()
                                    .Own("Soap header ")
                                    .Panel(entry.name())
                                    .Own(" with attribute 'mustUnderstand' set "
                                         "to true was not handled"));
    }
  }
}

// The Body, after checking the order and number of Header and Body.
pugi::xml_node FindBody(const XmlDocument& doc, pugi::xml_node envelope) {
  const std::string_view ns = doc.NamespaceUri(envelope);
  pugi::xml_node header;
  pugi::xml_node body;
  for (pugi::xml_node child = FirstChildElement(envelope); child;
       child = NextSiblingElement(child)) {
    if (doc.IsElement(child, ns, "Header")) {
      if (header || body) InvalidResponse();
      header = child;
    } else if (doc.IsElement(child, ns, "Body")) {
      if (body) InvalidResponse();
      body = child;
    }
  }
  if (!body) InvalidResponse();
  if (header) CheckHeaderEntries(doc, header, ns);
  return body;
}

[[noreturn]] void ThrowFault(pugi::xml_node fault) {
  const pugi::xml_node detail = ChildIgnoringCase(fault, "detail");
  std::string detail_xml = detail ? OuterXml(detail) : std::string();
  std::string message = Text(ChildIgnoringCase(fault, "faultstring"));
  if (message.empty()) message = detail ? detail_xml : OuterXml(fault);
  throw ERemotableException(MessageBuilder().Panel(message),
                            Text(ChildIgnoringCase(fault, "faultcode")),
                            Text(ChildIgnoringCase(fault, "faultactor")),
                            std::move(detail_xml));
}

// Collects the elements of the message by their id attribute; the first
// element of an id wins.
class IdIndexer : public pugi::xml_tree_walker {
 public:
  explicit IdIndexer(std::unordered_map<std::string_view, pugi::xml_node>& ids)
      : ids_(ids) {}
  bool for_each(pugi::xml_node& node) override {
    if (node.type() == pugi::node_element) {
      if (const pugi::xml_attribute id = node.attribute("id")) {
        ids_.emplace(id.value(), node);
      }
    }
    return true;
  }

 private:
  std::unordered_map<std::string_view, pugi::xml_node>& ids_;
};

}  // namespace

SoapResponse::SoapResponse(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl)) {}
SoapResponse::SoapResponse(SoapResponse&&) noexcept = default;
SoapResponse& SoapResponse::operator=(SoapResponse&&) noexcept = default;
SoapResponse::~SoapResponse() = default;

SoapResponse SoapResponse::Parse(std::string body) {
  auto impl = std::make_unique<Impl>();
  impl->body = std::move(body);
  if (!impl->doc.ParseInPlace(std::span<char>(impl->body))) {
    throw ESOAPDomConvertError("Invalid SOAP Response");
  }
  const pugi::xml_node body_element =
      FindBody(impl->doc, CheckEnvelope(impl->doc));
  impl->response = FirstChildElement(body_element);
  if (impl->response && LocalName(impl->response) == "Fault") {
    ThrowFault(impl->response);
  }
  return SoapResponse(std::move(impl));
}

pugi::xml_node SoapResponse::ReturnElement(const OperationInfo& op) const {
  const pugi::xml_node response = impl_->response;
  pugi::xml_node found;
  const pugi::xml_node first = FirstChildElement(response);
  if (first && !NextSiblingElement(first)) {
    found = first;
  } else {
    for (pugi::xml_node child = first; child && !found;
         child = NextSiblingElement(child)) {
      const std::string_view name = LocalName(child);
      if (EqualsIgnoreCase(name, "Result") ||
          EqualsIgnoreCase(name, "Return")) {
        found = child;
      }
    }
  }
  if (found) return Dereference(found);
  if (op.result == XmlType::kObject) return {};
  throw ESOAPDomConvertError(
      MessageBuilder()
          .Own("SOAP Response Packet: element matching function return not "
               "found, received \"")
          .Panel(response ? OuterXml(response) : std::string())
          .Own("\""));
}

pugi::xml_node SoapResponse::Dereference(pugi::xml_node element) const {
  const std::string_view href = element.attribute("href").value();
  if (!href.starts_with('#')) return element;
  if (!impl_->ids_indexed) {
    IdIndexer indexer(impl_->ids);
    pugi::xml_node root = impl_->doc.Tree();
    root.traverse(indexer);
    impl_->ids_indexed = true;
  }
  const auto it = impl_->ids.find(href.substr(1));
  return it == impl_->ids.end() ? element : it->second;
}

pugi::xml_node SoapResponse::PropertyElement(pugi::xml_node element,
                                             std::string_view xml_name) const {
  for (pugi::xml_node child = FirstChildElement(element); child;
       child = NextSiblingElement(child)) {
    if (LocalName(child) == xml_name) return Dereference(child);
  }
  return {};
}

std::string SoapResponse::ReadString(const OperationInfo& op) const {
  return DecodeString(ReturnElement(op));
}

int32_t SoapResponse::ReadInt(const OperationInfo& op) const {
  return DecodeInt32(ReturnElement(op));
}

template <class Item, class Decode>
std::vector<Item> SoapResponse::ReadItems(const OperationInfo& op,
                                          Decode decode) const {
  std::vector<Item> items;
  const pugi::xml_node array = ReturnElement(op);
  for (pugi::xml_node item = FirstChildElement(array); item;
       item = NextSiblingElement(item)) {
    items.push_back(decode(Dereference(item)));
  }
  return items;
}

ArrayOfString SoapResponse::ReadArrayOfString(const OperationInfo& op) const {
  return ReadItems<std::string>(op, DecodeString);
}

ArrayOfInteger SoapResponse::ReadArrayOfInteger(const OperationInfo& op) const {
  return ReadItems<int64_t>(op, DecodeInt64);
}

std::string DecodeString(pugi::xml_node element) { return Text(element); }

int32_t DecodeInt32(pugi::xml_node element) {
  return static_cast<int32_t>(
      ParseTrimmedInteger(Text(element), std::numeric_limits<int32_t>::min(),
                          std::numeric_limits<int32_t>::max()));
}

int64_t DecodeInt64(pugi::xml_node element) {
  return ParseTrimmedInteger(Text(element), std::numeric_limits<int64_t>::min(),
                             std::numeric_limits<int64_t>::max());
}

}  // namespace vela::soap
