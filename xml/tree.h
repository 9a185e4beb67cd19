#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "xml/reader.h"

// A small tree of one document, built from the reader's events as it reads:
// elements, and their text and CDATA as the answer decoding needs them.
// Comments and processing instructions are left out, and so is a text
// of blanks only, unless it is all an element holds before its end tag
// (<item> </item> reads as " "). A document the reader refuses leaves no
// tree behind; one refused at offset N built no more than the nodes before
// N.
namespace vela::xml {

// 72 bytes a node: a well-formed answer may hold millions.
struct Node {
  enum class Kind : uint8_t { kElement, kText, kCData };

  Kind kind = Kind::kElement;
  uint32_t attribute_count = 0;
  const Attribute* attribute_list = nullptr;  // in document order, xmlns too
  // An element's name as written; the text of a text or CDATA node.
  std::string_view name;
  std::string_view namespace_uri;  // an element's; empty: none
  Node* parent = nullptr;
  Node* first_child = nullptr;
  Node* next_sibling = nullptr;

  std::span<const Attribute> Attributes() const {
    return {attribute_list, attribute_count};
  }
  bool IsElement() const { return kind == Kind::kElement; }
  // "Body" for "SOAP-ENV:Body" and for "Body".
  std::string_view LocalName() const;
  // True when this is an element NAMESPACE_URI:LOCAL.
  bool Is(std::string_view namespace_uri, std::string_view local) const;
  // The first child element, or the next sibling element; null when none.
  const Node* FirstChildElement() const;
  const Node* NextSiblingElement() const;
  // The value of the attribute named NAME as written ("href"), or nothing.
  std::optional<std::string_view> AttributeNamed(std::string_view name) const;
  // The value of the attribute LOCAL in NAMESPACE_URI (empty: unprefixed);
  // xmlns declarations are never found. Nothing when there is none.
  std::optional<std::string_view> FindAttribute(std::string_view namespace_uri,
                                                std::string_view local) const;
  // The text and CDATA children's text, concatenated, unchanged.
  std::string Text() const;
  // This element as XML, without indentation or declaration: attributes
  // between double quotes, text escaped, an element without children
  // written as <a/>. Prefixes declared on ancestors are not repeated.
  std::string OuterXml() const;
};

// One parsed document. Movable, not copyable; use from one thread at a
// time (const members from any number at once).
class Document {
 public:
  // Parses TEXT (taken over: names and plain values point into it), in the
  // encoding ToUtf8 (xml/encoding.h) finds with CHARSET. Throws
  // EDOMParseError as Reader::Next and ToUtf8 do.
  static Document Parse(std::string text, std::string_view charset = {});

  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();

  // The document element; null when the text holds none (only blanks,
  // comments, processing instructions or a declaration).
  const Node* Root() const;

 private:
  struct Impl;
  explicit Document(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vela::xml
