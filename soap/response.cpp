/*
 * Turns the text of a SOAP answer into a checked document and decodes results from it. Parse runs
 * the envelope, Header and Body checks, converts a Fault into an exception and remembers the
 * response element. The Read methods then go through ReturnElement, which picks the result and
 * follows an href, and hand the element to a Decode function. Element pointers given out point
 * into the document held by Impl, so they are valid only while that document lives.
 */
#include "soap/response.h"

#include <limits>
#include <unordered_map>

#include "base/ascii.h"
#include "base/exception.h"
#include "base/integer_text.h"
#include "soap/envelope.h"

namespace vela::soap {

// The response pointer and the keys and values in ids refer to doc, which must therefore not
// change after parsing. Impl sits on the heap, so moving a SoapResponse moves just the pointer to
// it and leaves these references valid.
struct SoapResponse::Impl {
  explicit Impl(xml::Document parsed) : doc(std::move(parsed)) {}
  xml::Document doc;
  const xml::Node* response = nullptr;  // the Body's first child element
  // id attribute → element, built at the first href (few answers have one).
  mutable std::unordered_map<std::string_view, const xml::Node*> ids;
  // A separate flag is needed because a message without id attributes leaves the map empty, and an
  // emptiness test would walk the document again at each href.
  mutable bool ids_indexed = false;
};

namespace {

[[noreturn]] void InvalidResponse() {
  throw ESOAPDomConvertError("Invalid SOAP response");
}

// The first child element of PARENT whose local name is NAME, case ignored.
const xml::Node* ChildIgnoringCase(const xml::Node* parent,
                                   std::string_view name) {
  for (const xml::Node* child = parent->FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement()) {
    if (EqualsIgnoreCase(child->LocalName(), name)) return child;
  }
  return nullptr;
}

const xml::Node* CheckEnvelope(const xml::Document& doc) {
  const xml::Node* envelope = doc.Root();
  if (envelope == nullptr) throw ESOAPDomConvertError("Invalid SOAP Response");
  const std::string_view ns = envelope->namespace_uri;
  // Both namespaces pass, though the message names just the SOAP 1.1 one. The envelope's own
  // namespace is used later to recognise Header and Body.
  if (envelope->LocalName() != "Envelope" ||
      (ns != kSoapEnvelopeNamespace && ns != kSoap12EnvelopeNamespace)) {
    throw ESOAPDomConvertError(MessageBuilder()
                                   .Own("DocumentElement ")
                                   .Own(kSoapEnvelopeNamespace)
                                   .Own(":Envelope expected, ")
                                   .Panel(ns)
                                   .Own(":")
                                   .Panel(envelope->LocalName())
                                   .Own(" found"));
  }
  // Only elements count here, so an envelope holding nothing but text is refused as well.
  if (envelope->FirstChildElement() == nullptr) {
    throw ESOAPDomConvertError("Invalid SOAP request");
  }
  return envelope;
}

// An absent attribute is an empty optional, which compares unequal to both texts and gives false.
// The match is exact: "TRUE" or " 1" does not count.
bool IsTrue(std::optional<std::string_view> value) {
  return value == "1" || value == "true";
}

// No header handlers are registered: an entry is ignored unless it must be
// understood.
void CheckHeaderEntries(const xml::Node* header, std::string_view envelope_ns) {
  for (const xml::Node* entry = header->FirstChildElement(); entry != nullptr;
       entry = entry->NextSiblingElement()) {
    // An unprefixed attribute belongs to no namespace, so the two spellings need two lookups.
    if (IsTrue(entry->FindAttribute("", "mustUnderstand")) ||
        IsTrue(entry->FindAttribute(envelope_ns, "mustUnderstand"))) {
      throw ERemotableException(MessageBuilder()
                                    .Own("Soap header ")
                                    .Panel(entry->name)
                                    .Own(" with attribute 'mustUnderstand' set "
                                         "to true was not handled"));
    }
  }
}

// The Body, after checking the order and number of Header and Body.
const xml::Node* FindBody(const xml::Node* envelope) {
  // Children are matched in the envelope's own namespace, so a SOAP 1.1 Body inside a SOAP 1.2
  // envelope is not found and the answer is refused. Children with other names are skipped
  // wherever they stand.
  const std::string_view ns = envelope->namespace_uri;
  const xml::Node* header = nullptr;
  const xml::Node* body = nullptr;
  for (const xml::Node* child = envelope->FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement()) {
    if (child->Is(ns, "Header")) {
      if (header != nullptr || body != nullptr) InvalidResponse();
      header = child;
    } else if (child->Is(ns, "Body")) {
      if (body != nullptr) InvalidResponse();
      body = child;
    }
  }
  if (body == nullptr) InvalidResponse();
  // Header entries are checked after the structure, so an answer with no Body fails as invalid
  // even when its header also holds an entry that must be understood.
  if (header != nullptr) CheckHeaderEntries(header, ns);
  return body;
}

// Null gives an empty string, which lets ThrowFault pass on the result of a lookup without testing
// it.
std::string TextOf(const xml::Node* node) {
  return node == nullptr ? std::string() : node->Text();
}

[[noreturn]] void ThrowFault(const xml::Node* fault) {
  const xml::Node* detail = ChildIgnoringCase(fault, "detail");
  std::string detail_xml = detail != nullptr ? detail->OuterXml() : "";
  std::string message = TextOf(ChildIgnoringCase(fault, "faultstring"));
  // A SOAP 1.2 fault has no faultstring, since it uses Code and Reason, and so takes this
  // fallback. The message gets its own copy of the detail XML, because the original is moved into
  // the exception below.
  if (message.empty()) {
    message = detail != nullptr ? detail_xml : fault->OuterXml();
  }
  throw ERemotableException(MessageBuilder().Panel(message),
                            TextOf(ChildIgnoringCase(fault, "faultcode")),
                            TextOf(ChildIgnoringCase(fault, "faultactor")),
                            std::move(detail_xml));
}

// Collects the elements of the message by their id attribute, in document
// order; the first element of an id wins. Without recursion: an answer may
// nest deeper than a thread's stack.
void IndexIds(const xml::Node* root,
              std::unordered_map<std::string_view, const xml::Node*>& ids) {
  const xml::Node* node = root;
  // Goes down to the first child where there is one, else climbs until an ancestor has a next
  // sibling. For a root holding a, with child b, and then c, the order is root, a, b, c. The climb
  // ends at a null parent, not at ROOT, so starting below the document element would run on into
  // elements outside that subtree.
  while (node != nullptr) {
    if (const auto id = node->AttributeNamed("id")) ids.emplace(*id, node);
    if (const xml::Node* child = node->FirstChildElement()) {
      node = child;
      continue;
    }
    while (node != nullptr && node->NextSiblingElement() == nullptr) {
      node = node->parent;
    }
    if (node != nullptr) node = node->NextSiblingElement();
  }
}

}  // namespace

SoapResponse::SoapResponse(std::unique_ptr<Impl> impl)
    : impl_(std::move(impl)) {}
// Defaulted here because Impl is incomplete in the header, and deleting through the unique_ptr
// needs the full type.
SoapResponse::SoapResponse(SoapResponse&&) noexcept = default;
SoapResponse& SoapResponse::operator=(SoapResponse&&) noexcept = default;
SoapResponse::~SoapResponse() = default;

SoapResponse SoapResponse::Parse(std::string body, std::string_view charset) {
  // The document is moved into its final place before any element pointer is taken from it.
  auto impl =
      std::make_unique<Impl>(xml::Document::Parse(std::move(body), charset));
  const xml::Node* body_element = FindBody(CheckEnvelope(impl->doc));
  // Null for an empty Body, which is accepted here; ReturnElement decides later whether the
  // operation can do without a result. Fault is then recognised by local name alone, in whatever
  // namespace it stands.
  impl->response = body_element->FirstChildElement();
  if (impl->response != nullptr && impl->response->LocalName() == "Fault") {
    ThrowFault(impl->response);
  }
  return SoapResponse(std::move(impl));
}

const xml::Node* SoapResponse::ReturnElement(const OperationInfo& op) const {
  const xml::Node* response = impl_->response;
  const xml::Node* found = nullptr;
  const xml::Node* first =
      response == nullptr ? nullptr : response->FirstChildElement();
  // A sole child is the result whatever its name. Names matter only among several: of status and
  // Return, Return is chosen, while status and code give no match. A response without children
  // also takes the loop, which then finds nothing.
  if (first != nullptr && first->NextSiblingElement() == nullptr) {
    found = first;
  } else {
    for (const xml::Node* child = first; child != nullptr && found == nullptr;
         child = child->NextSiblingElement()) {
      const std::string_view name = child->LocalName();
      if (EqualsIgnoreCase(name, "Result") ||
          EqualsIgnoreCase(name, "Return")) {
        found = child;
      }
    }
  }
  if (found != nullptr) return Dereference(found);
  // For an object result a missing element means no object, which ReadObject turns into an empty
  // optional.
  if (op.result == XmlType::kObject) return nullptr;
  throw ESOAPDomConvertError(
      MessageBuilder()
          .Own("SOAP Response Packet: element matching function return not "
               "found, received \"")
          .Panel(response != nullptr ? response->OuterXml() : std::string())
          .Own("\""));
}

// An element without href, or with one that does not start with '#', is returned as it is. Just
// one step is followed: if the element found has an href of its own, that one is left alone.
const xml::Node* SoapResponse::Dereference(const xml::Node* element) const {
  const std::string_view href = element->AttributeNamed("href").value_or("");
  if (!href.starts_with('#')) return element;
  if (!impl_->ids_indexed) {
    // The whole document is indexed, since the target may stand outside the response element. This
    // changes the mutable members in a const method, so even concurrent reads of one object would
    // race.
    IndexIds(impl_->doc.Root(), impl_->ids);
    impl_->ids_indexed = true;
  }
  const auto it = impl_->ids.find(href.substr(1));
  return it == impl_->ids.end() ? element : it->second;
}

const xml::Node* SoapResponse::PropertyElement(
    const xml::Node* element, std::string_view xml_name) const {
  for (const xml::Node* child = element->FirstChildElement(); child != nullptr;
       child = child->NextSiblingElement()) {
    // The comparison respects case, unlike the search for Result and Return. Null tells
    // ReadObjectFrom to keep the member's initial value.
    if (child->LocalName() == xml_name) return Dereference(child);
  }
  return nullptr;
}

std::string SoapResponse::ReadString(const OperationInfo& op) const {
  return DecodeString(ReturnElement(op));
}

int32_t SoapResponse::ReadInt(const OperationInfo& op) const {
  return DecodeInt32(ReturnElement(op));
}

// Item names are not checked: each child element becomes one item, after its own href is followed,
// and an array without children gives an empty vector. OP must not have an object result, because
// ReturnElement may give null for those and the array is used here without a test.
template <class Item, class Decode>
std::vector<Item> SoapResponse::ReadItems(const OperationInfo& op,
                                          Decode decode) const {
  std::vector<Item> items;
  const xml::Node* array = ReturnElement(op);
  for (const xml::Node* item = array->FirstChildElement(); item != nullptr;
       item = item->NextSiblingElement()) {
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

std::string DecodeString(const xml::Node* element) { return TextOf(element); }

// The int32 limits go to the parser as the permitted range, so the cast cannot change the value;
// 2147483648 is already one past the upper limit.
int32_t DecodeInt32(const xml::Node* element) {
  return static_cast<int32_t>(
      ParseTrimmedInteger(TextOf(element), std::numeric_limits<int32_t>::min(),
                          std::numeric_limits<int32_t>::max()));
}

// Full 64-bit range, as needed for items such as 4294967303 that do not fit in 32 bits.
int64_t DecodeInt64(const xml::Node* element) {
  return ParseTrimmedInteger(TextOf(element),
                             std::numeric_limits<int64_t>::min(),
                             std::numeric_limits<int64_t>::max());
}

}  // namespace vela::soap
