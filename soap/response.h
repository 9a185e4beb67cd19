#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/exception.h"
#include "soap/sms_service.h"
#include "xml/reader.h"
#include "xml/tree.h"

// The answer of one operation call: a checked SOAP envelope whose body holds
// the operation's response element, decoded by the operation's declared
// result type.
namespace vela::soap {

// A body that is not well-formed XML (the reader's failure, which callers
// catch under this name).
using xml::EDOMParseError;

// XML that is no usable SOAP answer.
class ESOAPDomConvertError : public Exception {
 public:
  using Exception::Exception;
};

// A SOAP fault, or a header that had to be understood.
class ERemotableException : public Exception {
 public:
  explicit ERemotableException(const std::string& message,
                               std::string fault_code = {},
                               std::string fault_actor = {},
                               std::string fault_detail = {})
      : ERemotableException(MessageBuilder().Own(message),
                            std::move(fault_code), std::move(fault_actor),
                            std::move(fault_detail)) {}
  explicit ERemotableException(MessageBuilder message,
                               std::string fault_code = {},
                               std::string fault_actor = {},
                               std::string fault_detail = {})
      : Exception(std::move(message)),
        fault_code_(std::move(fault_code)),
        fault_actor_(std::move(fault_actor)),
        fault_detail_(std::move(fault_detail)) {}
  const std::string& FaultCode() const noexcept { return fault_code_; }
  const std::string& FaultActor() const noexcept { return fault_actor_; }
  const std::string& FaultDetail() const noexcept { return fault_detail_; }

 private:
  std::string fault_code_;
  std::string fault_actor_;
  std::string fault_detail_;
};

// A parsed, checked answer. Owns the body text and its one parsed document;
// movable, not copyable. Use from one thread at a time.
class SoapResponse {
 public:
  // Parses BODY (taken over), in the encoding its byte-order mark, its
  // declaration or else CHARSET (the Content-Type's) names, and checks it
  // in this order; every failure has help context 0, and what its message
  // quotes of the answer is marked as panel text (Exception::PanelSpans):
  //  - not XML, or a DOCTYPE: EDOMParseError as xml::Reader::Next and
  //    xml::ToUtf8 throw it (the check that failed, with the offset);
  //  - no document element: ESOAPDomConvertError "Invalid SOAP Response";
  //  - document element not Envelope in the SOAP 1.1 (or 1.2) envelope
  //    namespace: ESOAPDomConvertError "DocumentElement
  //    http://schemas.xmlsoap.org/soap/envelope/:Envelope expected, NS:LOCAL
  //    found"; an envelope without child elements: "Invalid SOAP request";
  //  - a second Header, a Header after the Body, or no Body:
  //    ESOAPDomConvertError "Invalid SOAP response";
  //  - a header entry with mustUnderstand "1" or "true" (unprefixed or in the
  //    envelope namespace): ERemotableException "Soap header QNAME with
  //    attribute 'mustUnderstand' set to true was not handled";
  //  - a Fault as the body's first child element: ERemotableException with
  //    the faultstring text (empty: the detail element's XML; no detail: the
  //    fault element's XML) and the faultcode, faultactor and detail XML.
  static SoapResponse Parse(std::string body, std::string_view charset = {});

  SoapResponse(SoapResponse&&) noexcept;
  SoapResponse& operator=(SoapResponse&&) noexcept;
  ~SoapResponse();

  // The return element of OP's response: the response element's only child
  // element, else its first child element named "Result" or "Return" (case
  // ignored), with an href="#id" followed to the element of that id. Throws
  // ESOAPDomConvertError "SOAP Response Packet: element matching function
  // return not found, received "XML"" when there is none, except for an
  // object result, which then gives null.
  const xml::Node* ReturnElement(const OperationInfo& op) const;

  // The result of OP decoded by its declared type (OP.result must match).
  // Numbers are read with surrounding white space trimmed by the digit rule
  // of base/integer_text.h, in their own width; other text throws
  // EConvertError "'TEXT' is not a valid integer value".
  std::string ReadString(const OperationInfo& op) const;
  int32_t ReadInt(const OperationInfo& op) const;
  ArrayOfString ReadArrayOfString(const OperationInfo& op) const;
  ArrayOfInteger ReadArrayOfInteger(const OperationInfo& op) const;
  template <class T>
  std::vector<T> ReadObjectArray(const OperationInfo& op) const;
  template <class T>
  std::optional<T> ReadObject(const OperationInfo& op) const;

  // ELEMENT, or the element its href="#id" names (anywhere in the message)
  // when it has one; ELEMENT itself when no element has that id.
  const xml::Node* Dereference(const xml::Node* element) const;

 private:
  struct Impl;
  explicit SoapResponse(std::unique_ptr<Impl> impl);

  // The element of ELEMENT's property XML_NAME (first child element of that
  // local name, dereferenced), or null.
  const xml::Node* PropertyElement(const xml::Node* element,
                                   std::string_view xml_name) const;
  template <class T>
  T ReadObjectFrom(const xml::Node* element) const;
  // One item per child element of OP's return element, in document order.
  template <class Item, class Decode>
  std::vector<Item> ReadItems(const OperationInfo& op, Decode decode) const;

  std::unique_ptr<Impl> impl_;
};

// The element's text, unchanged; int32 and int64 read as described above.
std::string DecodeString(const xml::Node* element);
int32_t DecodeInt32(const xml::Node* element);
int64_t DecodeInt64(const xml::Node* element);

template <class T>
T SoapResponse::ReadObjectFrom(const xml::Node* element) const {
  T object{};
  for (const Property<T>& property : RemotableClass<T>::kProperties) {
    const xml::Node* child = PropertyElement(element, property.xml_name);
    if (child == nullptr) continue;  // keeps its initial value
    if (property.text != nullptr) {
      object.*property.text = DecodeString(child);
    } else {
      object.*property.number = DecodeInt32(child);
    }
  }
  return object;
}

template <class T>
std::vector<T> SoapResponse::ReadObjectArray(const OperationInfo& op) const {
  std::vector<T> objects;
  const xml::Node* array = ReturnElement(op);
  if (array == nullptr) return objects;
  for (const xml::Node* item = array->FirstChildElement(); item != nullptr;
       item = item->NextSiblingElement()) {
    objects.push_back(ReadObjectFrom<T>(Dereference(item)));
  }
  return objects;
}

template <class T>
std::optional<T> SoapResponse::ReadObject(const OperationInfo& op) const {
  const xml::Node* element = ReturnElement(op);
  if (element == nullptr) return std::nullopt;
  return ReadObjectFrom<T>(element);
}

}  // namespace vela::soap
