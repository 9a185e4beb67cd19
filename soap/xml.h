#pragma once

#include <pugixml.hpp>
#include <span>
#include <string>
#include <string_view>

#include "base/exception.h"

// XML helpers shared by the SOAP messages and the service description code.
// Names are compared by namespace URI and local name, never by prefix. All
// functions are safe from any thread on documents that thread owns.
namespace vela::soap {

inline constexpr std::string_view kXmlnsNamespace =
    "http://www.w3.org/2000/xmlns/";
inline constexpr std::string_view kXmlNamespace =
    "http://www.w3.org/XML/1998/namespace";

// A body that is not well-formed XML.
class EDOMParseError : public Exception {
 public:
  using Exception::Exception;
};

// Parses TEXT into DOC (replacing what DOC held). The encoding is taken from
// the byte-order mark or the XML declaration (UTF-8, UTF-16, UTF-32 and
// ISO-8859-1; anything else is read as UTF-8); DOC holds UTF-8. Character
// references and the five predefined entities are decoded; nothing else is
// expanded and nothing is fetched. Throws EDOMParseError with the parser's
// description ("<description> at offset <n>") when TEXT is not well-formed
// or has no document element, and with "Document type declarations are not
// allowed" when it has a DOCTYPE (SOAP forbids DTDs in messages, and without
// one no entity can be defined).
void ParseXml(std::string_view text, pugi::xml_document& doc);

// As ParseXml, but parses BUFFER in place: DOC points into BUFFER, which must
// stay alive and unmoved for DOC's lifetime. Saves a copy of large bodies.
// Returns false, leaving DOC empty, when BUFFER is well-formed but holds no
// element at all (empty, blanks, only a declaration or comments); other
// failures throw as ParseXml does.
bool ParseXmlInPlace(std::span<char> buffer, pugi::xml_document& doc);

// The local part of NODE's name: "Body" for "SOAP-ENV:Body" and for "Body".
std::string_view LocalName(pugi::xml_node node);

// The prefix of NODE's name, empty when it has none.
std::string_view Prefix(pugi::xml_node node);

// The namespace URI of ELEMENT: its prefix (or, without one, the default
// namespace) resolved through the xmlns attributes of ELEMENT and its
// ancestors. Empty when the element is in no namespace or the prefix is not
// declared.
std::string_view NamespaceUri(pugi::xml_node element);

// The namespace URI that PREFIX stands for at CONTEXT (an element); an empty
// PREFIX gives the default namespace. For QName values in attributes, such
// as xsi:type="xsd:string" or binding="tns:SmsBinding". Empty when PREFIX is
// not declared there.
std::string_view ResolvePrefix(pugi::xml_node context, std::string_view prefix);

// True when ELEMENT's namespace is NAMESPACE_URI and its local name LOCAL.
bool IsElement(pugi::xml_node element, std::string_view namespace_uri,
               std::string_view local);

// The attribute of ELEMENT with local name LOCAL in namespace NAMESPACE_URI.
// An unprefixed attribute is in no namespace (NAMESPACE_URI empty); xmlns
// declarations are never returned. An empty handle when there is none.
pugi::xml_attribute FindAttribute(pugi::xml_node element,
                                  std::string_view namespace_uri,
                                  std::string_view local);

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
