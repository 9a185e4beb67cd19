#pragma once

#include <memory>
#include <pugixml.hpp>
#include <span>
#include <string>
#include <string_view>

#include "base/exception.h"
#include "soap/xml_basics.h"

// XML helpers shared by the SOAP messages and the service description code.
// Names are compared by namespace URI and local name, never by prefix. All
// functions are safe from any thread on documents that thread owns.
namespace vela::soap {

class NameTable;

// A parsed document whose element and attribute names were resolved to
// their namespaces once, in the one read of its text that precedes the
// parse: every lookup below costs the same however many declarations are
// in scope, and parsing is linear in the text's size. Not copyable; use
// from one thread at a time (const members from any number at once).
class XmlDocument {
 public:
  XmlDocument();
  ~XmlDocument();
  XmlDocument(const XmlDocument&) = delete;
  XmlDocument& operator=(const XmlDocument&) = delete;

  // Parses TEXT (replacing what was held). The encoding is taken from the
  // byte-order mark or the XML declaration (UTF-8, UTF-16, UTF-32 and
  // ISO-8859-1; anything else is read as UTF-8, ill-formed sequences as
  // they are), and the text brought to UTF-8 first (a code unit that is no
  // character becomes U+FFFD); offsets count bytes of that UTF-8 text.
  // Character references and the five predefined entities are decoded;
  // nothing else is expanded and nothing is fetched. Throws EDOMParseError
  // "<description> at offset <n>" when TEXT is not well-formed or has no
  // document element: the parser's description, or one of "Text outside the
  // document element", "XML declaration not at the start of the document",
  // "More than one document element", "'&' that starts no entity or
  // character reference", "Attribute given twice", "Undeclared namespace
  // prefix" and "'<' in an attribute value"; and with "Document type
  // declarations are not allowed" for a DOCTYPE (SOAP forbids DTDs in
  // messages, and without one no entity can be defined).
  void Parse(std::string_view text);

  // As Parse, but parses BUFFER in place: the tree points into BUFFER, which
  // must stay alive and unmoved while it is held. Saves a copy of large
  // bodies (unless BUFFER is not UTF-8, and is converted). Returns false,
  // holding no element, when the parser finds no element at all in BUFFER
  // (empty, blanks, only a declaration or comments, or only text: then none
  // of the checks above applies); other failures throw as Parse does.
  bool ParseInPlace(std::span<char> buffer);

  const pugi::xml_document& Tree() const { return doc_; }
  pugi::xml_node DocumentElement() const { return doc_.document_element(); }

  // The namespace URI of ELEMENT (of this document): its prefix, or without
  // one the default namespace, as declared where it stands. Empty when the
  // element is in no namespace.
  std::string_view NamespaceUri(pugi::xml_node element) const;

  // True when ELEMENT's namespace is NAMESPACE_URI and its local name LOCAL.
  bool IsElement(pugi::xml_node element, std::string_view namespace_uri,
                 std::string_view local) const;

  // The attribute of ELEMENT with local name LOCAL in namespace
  // NAMESPACE_URI. An unprefixed attribute is in no namespace (NAMESPACE_URI
  // empty); xmlns declarations are never returned. An empty handle when
  // there is none. Linear in ELEMENT's attributes.
  pugi::xml_attribute FindAttribute(pugi::xml_node element,
                                    std::string_view namespace_uri,
                                    std::string_view local) const;

  // The namespace URI that PREFIX stands for at CONTEXT (an element); an
  // empty PREFIX gives the default namespace. For QName values in
  // attributes, such as binding="tns:SmsBinding". Empty when PREFIX is not
  // declared there. Linear in CONTEXT's depth.
  std::string_view ResolvePrefix(pugi::xml_node context,
                                 std::string_view prefix) const;

 private:
  // Reads and parses UTF8 in place, throwing as Parse does; the parser's
  // result says whether there was an element.
  pugi::xml_parse_result Load(std::span<char> utf8);
  // The offset of NAME (an element's or attribute's) in the text parsed.
  size_t OffsetOf(const char* name) const;

  std::string owned_;      // the text when not parsed in the caller's buffer
  std::string_view text_;  // the text parsed, in UTF-8
  pugi::xml_document doc_;
  std::unique_ptr<NameTable> names_;
};

// The local part of NODE's name: "Body" for "SOAP-ENV:Body" and for "Body".
std::string_view LocalName(pugi::xml_node node);

// The prefix of NODE's name, empty when it has none.
std::string_view Prefix(pugi::xml_node node);

// The first child element of NODE, or an empty handle.
pugi::xml_node FirstChildElement(pugi::xml_node node);

// The next sibling element after NODE, or an empty handle.
pugi::xml_node NextSiblingElement(pugi::xml_node node);

// The concatenated text of NODE's direct text and CDATA children, unchanged
// (no trimming). A blank-only text is kept when it is NODE's only child;
// blank-only runs between other nodes are not kept by the parser.
std::string Text(pugi::xml_node node);

// NODE written as XML text, without indentation or added line breaks and
// without an XML declaration. Prefixes declared on ancestors are not
// repeated.
std::string OuterXml(pugi::xml_node node);

}  // namespace vela::soap
