#include "soap/xml.h"

#include <string>

#include "base/exception.h"

namespace vela::soap {
namespace {

// DOCTYPE nodes are kept only so that they can be refused; a lone blank
// text child is kept so that <item> </item> reads as " ", not as "".
constexpr unsigned kParseOptions =
    pugi::parse_default | pugi::parse_doctype | pugi::parse_ws_pcdata_single;

[[noreturn]] void FailParse(const std::string& description, ptrdiff_t offset) {
  throw EDOMParseError(description + " at offset " + std::to_string(offset));
}

// Returns false for a well-formed text without any element.
bool CheckParsed(const pugi::xml_parse_result& result,
                 const pugi::xml_document& doc) {
  if (result.status == pugi::status_no_document_element) return false;
  if (!result) FailParse(result.description(), result.offset);
  for (pugi::xml_node node : doc.children()) {
    if (node.type() == pugi::node_doctype) {
      throw EDOMParseError("Document type declarations are not allowed");
    }
  }
  return true;
}

// The value of the xmlns declaration for PREFIX on ELEMENT or an ancestor.
std::string_view LookupNamespace(pugi::xml_node element,
                                 std::string_view prefix) {
  if (prefix == "xml") return kXmlNamespace;
  if (prefix == "xmlns") return kXmlnsNamespace;
  for (pugi::xml_node node = element; node.type() == pugi::node_element;
       node = node.parent()) {
    for (pugi::xml_attribute attribute : node.attributes()) {
      const std::string_view name = attribute.name();
      if (prefix.empty()
              ? name == "xmlns"
              : (name.size() == prefix.size() + 6 &&
                 name.starts_with("xmlns:") && name.substr(6) == prefix)) {
        return attribute.value();
      }
    }
  }
  return {};
}

std::string_view NamePrefix(std::string_view name) {
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? std::string_view{}
                                         : name.substr(0, colon);
}

std::string_view NameLocal(std::string_view name) {
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

class StringWriter : public pugi::xml_writer {
 public:
  explicit StringWriter(std::string& out) : out_(out) {}
  void write(const void* data, size_t size) override {
    out_.append(static_cast<const char*>(data), size);
  }

 private:
  std::string& out_;
};

}  // namespace

void ParseXml(std::string_view text, pugi::xml_document& doc) {
  const pugi::xml_parse_result result =
      doc.load_buffer(text.data(), text.size(), kParseOptions);
  if (!CheckParsed(result, doc)) {
    FailParse(result.description(), result.offset);
  }
}

bool ParseXmlInPlace(std::span<char> buffer, pugi::xml_document& doc) {
  const pugi::xml_parse_result result =
      doc.load_buffer_inplace(buffer.data(), buffer.size(), kParseOptions);
  return CheckParsed(result, doc);
}

std::string_view LocalName(pugi::xml_node node) {
  return NameLocal(node.name());
}

std::string_view Prefix(pugi::xml_node node) { return NamePrefix(node.name()); }

std::string_view NamespaceUri(pugi::xml_node element) {
  return LookupNamespace(element, NamePrefix(element.name()));
}

std::string_view ResolvePrefix(pugi::xml_node context,
                               std::string_view prefix) {
  return LookupNamespace(context, prefix);
}

bool IsElement(pugi::xml_node element, std::string_view namespace_uri,
               std::string_view local) {
  return element.type() == pugi::node_element && LocalName(element) == local &&
         NamespaceUri(element) == namespace_uri;
}

pugi::xml_attribute FindAttribute(pugi::xml_node element,
                                  std::string_view namespace_uri,
                                  std::string_view local) {
  for (pugi::xml_attribute attribute : element.attributes()) {
    const std::string_view name = attribute.name();
    const std::string_view prefix = NamePrefix(name);
    if (name == "xmlns" || prefix == "xmlns") continue;
    if (NameLocal(name) != local) continue;
    // Unprefixed attributes are in no namespace, whatever the default is.
    const std::string_view uri =
        prefix.empty() ? std::string_view{} : LookupNamespace(element, prefix);
    if (uri == namespace_uri) return attribute;
  }
  return {};
}

pugi::xml_node FirstChildElement(pugi::xml_node node) {
  pugi::xml_node child = node.first_child();
  while (child && child.type() != pugi::node_element) {
    child = child.next_sibling();
  }
  return child;
}

pugi::xml_node NextSiblingElement(pugi::xml_node node) {
  pugi::xml_node sibling = node.next_sibling();
  while (sibling && sibling.type() != pugi::node_element) {
    sibling = sibling.next_sibling();
  }
  return sibling;
}

std::string Text(pugi::xml_node node) {
  std::string text;
  for (pugi::xml_node child : node.children()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      text += child.value();
    }
  }
  return text;
}

std::string OuterXml(pugi::xml_node node) {
  std::string out;
  StringWriter writer(out);
  node.print(writer, "", pugi::format_raw, pugi::encoding_utf8);
  return out;
}

}  // namespace vela::soap
