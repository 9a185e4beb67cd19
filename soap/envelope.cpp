/*
 * Builds a SOAP request as one string, written front to back. BuildRequestEnvelope checks the
 * argument count, then writes the fixed start, the operation element with one child per argument,
 * and the fixed end. The helpers append to the same string and rely on where it stands: a start
 * tag is left open so that the next step can add attributes, and the step that closes it decides
 * whether an end tag must follow.
 */
#include "soap/envelope.h"

#include <charconv>
#include <stdexcept>
#include <type_traits>

#include "base/xml_escape.h"

namespace vela::soap {
namespace {

// Ends inside the Body start tag, without its closing bracket, so that BuildRequestEnvelope can
// still add the NS1 declaration there.
constexpr std::string_view kEnvelopeStart =
    "<?xml version=\"1.0\"?>"
    "<SOAP-ENV:Envelope"
    " xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\""
    " xmlns:xsd=\"http://www.w3.org/2001/XMLSchema\""
    " xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\""
    " xmlns:SOAP-ENC=\"http://schemas.xmlsoap.org/soap/encoding/\">"
    "<SOAP-ENV:Body"
    " SOAP-ENV:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"";
constexpr std::string_view kEnvelopeEnd =
    "</SOAP-ENV:Body></SOAP-ENV:Envelope>";

// The envelope's text goes as the panel must read it back: what XML 1.0
// cannot carry becomes U+FFFD, CR a reference that survives end-of-line
// handling, and in an attribute tab and LF references that survive its
// normalisation.
constexpr XmlEscaper kText({.other_controls = XmlCharacterForm::kReplacement,
                            .replace_non_characters = true});
// The quotation mark is escaped here because the value stands between double quotes and would
// otherwise end early.
constexpr XmlEscaper kAttribute(
    {.quotation_mark = true,
     .tab_and_line_feed = XmlCharacterForm::kReference,
     .other_controls = XmlCharacterForm::kReplacement,
     .replace_non_characters = true});

void AppendInt(std::string& out, int64_t value) {
  // The longest value, the minimum of int64_t, takes 20 characters, so to_chars has room and its
  // error code needs no check.
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

template <class T>
const T& Get(const Argument& argument) {
  if (const auto* value = std::get_if<T>(&argument)) return *value;
  // This can throw with the envelope half written; the string is local to BuildRequestEnvelope, so
  // the partial text is discarded.
  throw std::invalid_argument("argument type does not match the parameter");
}

// Expects OUT to end inside the parameter's start tag. Two strings give the array type
// "xsd:string[2]"; an empty array gives "[0]" and closes its own element, which AppendParameter
// reports by returning false.
template <class Items>
void AppendArray(std::string& out, std::string_view item_type,
                 const Items& items) {
  out += " xsi:type=\"SOAP-ENC:Array\" SOAP-ENC:arrayType=\"xsd:";
  out += item_type;
  out += '[';
  AppendInt(out, static_cast<int64_t>(items.size()));
  out += "]\"";
  if (items.empty()) {
    out += "/>";
    return;
  }
  out += '>';
  for (const auto& item : items) {
    out += "<item>";
    if constexpr (std::is_same_v<Items, ArrayOfString>) {
      kText.AppendTo(out, item);
    } else {
      AppendInt(out, item);
    }
    out += "</item>";
  }
}

// One parameter element; returns false when it was closed as <name …/>.
bool AppendParameter(std::string& out, const ParamInfo& param,
                     const Argument& argument) {
  switch (param.type) {
    case XmlType::kString: {
      const std::string_view text = Get<std::string_view>(argument);
      out += " xsi:type=\"xsd:string\"";
      // Empty text leaves the switch to the shared self-closing end below.
      if (text.empty()) break;
      out += '>';
      kText.AppendTo(out, text);
      return true;
    }
    case XmlType::kInt:
      out += " xsi:type=\"xsd:int\">";
      AppendInt(out, Get<int32_t>(argument));
      return true;
    case XmlType::kArrayOfString: {
      // The argument holds a pointer that is dereferenced unchecked, so it must not be null and
      // the array must outlive the call.
      const ArrayOfString* items = Get<const ArrayOfString*>(argument);
      AppendArray(out, "string", *items);
      return !items->empty();
    }
    case XmlType::kArrayOfInteger: {
      const ArrayOfInteger* items = Get<const ArrayOfInteger*>(argument);
      AppendArray(out, "long", *items);
      return !items->empty();
    }
    case XmlType::kObject:
    case XmlType::kObjectArray:
      throw std::invalid_argument("no operation takes an object");
  }
  out += "/>";
  return false;
}

// Sizes the reservation only: if escaping adds more than the eighth allowed here, the string just
// grows. An 800-byte text counts as 900, on top of the 80 for its argument.
size_t EstimateSize(std::string_view operation_namespace,
                    std::span<const Argument> args) {
  size_t size = kEnvelopeStart.size() + kEnvelopeEnd.size() +
                operation_namespace.size() + 120 + 80 * args.size();
  for (const Argument& argument : args) {
    if (const auto* text = std::get_if<std::string_view>(&argument)) {
      size += text->size() + text->size() / 8;
    } else if (const auto* items =
                   std::get_if<const ArrayOfString*>(&argument)) {
      for (const std::string& item : **items) size += item.size() + 16;
    } else if (const auto* numbers =
                   std::get_if<const ArrayOfInteger*>(&argument)) {
      size += (*numbers)->size() * 32;
    }
  }
  return size;
}

}  // namespace

std::string BuildRequestEnvelope(const OperationInfo& op,
                                 std::string_view operation_namespace,
                                 std::span<const Argument> args) {
  // The loop below indexes op.params by argument position, so surplus arguments would read past
  // its end.
  if (args.size() != op.params.size()) {
    throw std::invalid_argument("argument count does not match the operation");
  }
  // The prefix and the NS1 declaration depend on the same test; a prefix without its declaration
  // would be invalid namespaced XML.
  const std::string_view prefix = operation_namespace.empty() ? "" : "NS1:";
  std::string out;
  out.reserve(EstimateSize(operation_namespace, args));
  out += kEnvelopeStart;
  if (!operation_namespace.empty()) {
    out += " xmlns:NS1=\"";
    kAttribute.AppendTo(out, operation_namespace);
    out += '"';
  }
  out += "><";
  out += prefix;
  out += op.name;
  if (args.empty()) {
    out += "/>";
    out += kEnvelopeEnd;
    return out;
  }
  out += '>';
  for (size_t i = 0; i < args.size(); ++i) {
    const ParamInfo& param = op.params[i];
    out += '<';
    out += param.xml_name;
    // False means the element has already closed itself, and an end tag would make the XML
    // malformed.
    if (AppendParameter(out, param, args[i])) {
      out += "</";
      out += param.xml_name;
      out += '>';
    }
  }
  out += "</";
  out += prefix;
  out += op.name;
  out += '>';
  out += kEnvelopeEnd;
  return out;
}

}  // namespace vela::soap
