#include "soap/xml.h"

#include <optional>
#include <string>

#include "base/exception.h"
#include "soap/well_formed.h"

namespace vela::soap {
namespace {

// DOCTYPE nodes are kept only so that they can be refused; a lone blank
// text child is kept so that <item> </item> reads as " ", not as "".
constexpr unsigned kParseOptions =
    pugi::parse_default | pugi::parse_doctype | pugi::parse_ws_pcdata_single;

// The parser's own failures come first, so that a document it refuses keeps
// its description; then those it lets through. Returns false for a text
// without any element.
bool CheckParsed(const pugi::xml_parse_result& result,
                 const pugi::xml_document& doc,
                 const std::optional<MarkupFault>& fault) {
  if (!result && result.status != pugi::status_no_document_element) {
    ThrowNotXml(result.description(), result.offset);
  }
  // Without an element the text is no document at all, whatever it holds.
  if (result.status == pugi::status_no_document_element) return false;
  if (fault) {
    ThrowNotXml(fault->description, static_cast<ptrdiff_t>(fault->offset));
  }
  for (pugi::xml_node node : doc.children()) {
    if (node.type() == pugi::node_doctype) {
      throw EDOMParseError("Document type declarations are not allowed");
    }
  }
  return true;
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

XmlDocument::XmlDocument() = default;
XmlDocument::~XmlDocument() = default;

pugi::xml_parse_result XmlDocument::Load(std::span<char> utf8) {
  names_.reset();
  text_ = {};
  auto names = std::make_unique<NameTable>(utf8.size());
  const std::string_view text(utf8.data(), utf8.size());
  // The text is read first: the parser rewrites it.
  const std::optional<MarkupFault> fault = ReadMarkup(text, *names);
  const pugi::xml_parse_result result = doc_.load_buffer_inplace(
      utf8.data(), utf8.size(), kParseOptions, pugi::encoding_utf8);
  if (CheckParsed(result, doc_, fault)) {
    names_ = std::move(names);
    text_ = text;
  }
  return result;
}

void XmlDocument::Parse(std::string_view text) {
  std::optional<std::string> utf8 = ToUtf8(text);
  owned_ = utf8 ? std::move(*utf8) : std::string(text);
  const pugi::xml_parse_result result = Load(owned_);
  if (result.status == pugi::status_no_document_element) {
    ThrowNotXml(result.description(), result.offset);
  }
}

bool XmlDocument::ParseInPlace(std::span<char> buffer) {
  std::optional<std::string> utf8 =
      ToUtf8(std::string_view(buffer.data(), buffer.size()));
  if (utf8) {
    owned_ = std::move(*utf8);
    buffer = owned_;
  } else {
    owned_.clear();
  }
  return Load(buffer).status != pugi::status_no_document_element;
}

std::string_view LocalName(pugi::xml_node node) {
  return QNameLocal(node.name());
}

std::string_view Prefix(pugi::xml_node node) {
  return QNamePrefix(node.name());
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
  for (pugi::xml_node child = node.first_child(); child;
       child = child.next_sibling()) {
    const pugi::xml_node_type type = child.type();
    if (type == pugi::node_pcdata || type == pugi::node_cdata) {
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
