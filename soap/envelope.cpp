#include "soap/envelope.h"

#include <charconv>
#include <stdexcept>
#include <type_traits>

#include "base/utf.h"

namespace vela::soap {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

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

// What XML 1.0 can carry of what lies above ASCII: not U+FFFE and U+FFFF.
bool IsXmlCharacter(const Utf8Sequence& sequence) {
  return sequence.well_formed && sequence.code_point != 0xFFFE &&
         sequence.code_point != 0xFFFF;
}

// The replacement of the ASCII character C, or empty when it goes as is.
std::string_view AsciiEscape(unsigned char c, bool in_attribute) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '\r':
      return "&#13;";
    case '"':
      return in_attribute ? "&quot;" : "";
    // Attribute value normalisation would turn these into blanks.
    case '\t':
      return in_attribute ? "&#9;" : "";
    case '\n':
      return in_attribute ? "&#10;" : "";
    default:
      return c < 0x20 ? kReplacement : "";
  }
}

void AppendInt(std::string& out, int64_t value) {
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  out.append(digits, result.ptr);
}

template <class T>
const T& Get(const Argument& argument) {
  if (const auto* value = std::get_if<T>(&argument)) return *value;
  throw std::invalid_argument("argument type does not match the parameter");
}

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
      AppendEscapedXml(out, item);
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
      if (text.empty()) break;
      out += '>';
      AppendEscapedXml(out, text);
      return true;
    }
    case XmlType::kInt:
      out += " xsi:type=\"xsd:int\">";
      AppendInt(out, Get<int32_t>(argument));
      return true;
    case XmlType::kArrayOfString: {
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

void AppendEscapedXml(std::string& out, std::string_view text,
                      bool in_attribute) {
  size_t run = 0;  // start of the pending stretch copied unchanged
  size_t pos = 0;
  while (pos < text.size()) {
    const auto c = static_cast<unsigned char>(text[pos]);
    std::string_view replacement;
    size_t consumed = 1;
    if (c < 0x80) {
      replacement = AsciiEscape(c, in_attribute);
    } else {
      const Utf8Sequence sequence = DecodeUtf8(text.substr(pos));
      if (!IsXmlCharacter(sequence)) replacement = kReplacement;
      consumed = sequence.length;
    }
    if (!replacement.empty()) {
      out.append(text.data() + run, pos - run);
      out += replacement;
      run = pos + consumed;
    }
    pos += consumed;
  }
  out.append(text.data() + run, text.size() - run);
}

std::string BuildRequestEnvelope(const OperationInfo& op,
                                 std::string_view operation_namespace,
                                 std::span<const Argument> args) {
  if (args.size() != op.params.size()) {
    throw std::invalid_argument("argument count does not match the operation");
  }
  const std::string_view prefix = operation_namespace.empty() ? "" : "NS1:";
  std::string out;
  out.reserve(EstimateSize(operation_namespace, args));
  out += kEnvelopeStart;
  if (!operation_namespace.empty()) {
    out += " xmlns:NS1=\"";
    AppendEscapedXml(out, operation_namespace, true);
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
