#pragma once

#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "soap/xml_basics.h"

// Internal to the XML helpers: one read of a document's text, before the
// parser builds its tree, that makes the well-formedness checks the parser
// leaves out and resolves every name to its namespace.
namespace vela::soap {

struct MarkupFault {
  std::string_view description;
  size_t offset;  // in bytes from the start of the text
};

// Most names are a few bytes long and differ in length or first byte.
inline bool SameName(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] != b[i]) return false;
  }
  return true;
}

// The namespace of each element and prefixed attribute, by the offset of
// its name in the text; names in no namespace are left out. Names come in
// the order of the text, so the table is a list in that order with an
// index of where each stretch of the text begins in it: a lookup reads the
// few names of one stretch, however large the document.
class NameTable {
 public:
  explicit NameTable(size_t text_size);
  // OFFSET must be past that of every name added before.
  [[gnu::always_inline]] void Add(size_t offset, std::string_view uri) {
    for (const size_t stretch = offset >> kStretchBits; indexed_ <= stretch;) {
      first_[indexed_++] = size_;
    }
    if (size_ == capacity_) Grow();
    names_[size_++] = {offset, uri};
  }
  std::string_view Find(size_t offset) const;
  // Keeps URI (a declaration's value that the parser rewrites) and returns
  // a view of the copy that lives as long as this table.
  std::string_view Keep(std::string uri);
  // The declaration of PREFIX (empty: the default namespace) made by the
  // element whose name stands at OFFSET; nothing when it makes none.
  void Declare(size_t offset, std::string_view prefix, std::string_view uri);
  std::optional<std::string_view> Declared(size_t offset,
                                           std::string_view prefix) const;

 private:
  struct Name {
    size_t offset;
    std::string_view uri;
  };
  // A name and its markup take four bytes at the least (<a/>), so a
  // stretch holds at most 16.
  static constexpr unsigned kStretchBits = 6;

  void Grow();

  // By offset; a plain array, so that adding a name costs no call.
  std::unique_ptr<Name[]> names_;
  size_t size_ = 0;
  size_t capacity_ = 0;
  // Per stretch of the text up to the last name, its first name (or the
  // next one's).
  std::unique_ptr<size_t[]> first_;
  size_t indexed_ = 0;
  std::deque<std::string> kept_;
  struct DeclarationHash {
    size_t operator()(
        const std::pair<size_t, std::string_view>& key) const noexcept {
      return std::hash<std::string_view>{}(key.second) * 31 + key.first;
    }
  };
  std::unordered_map<std::pair<size_t, std::string_view>, std::string_view,
                     DeclarationHash>
      declarations_;
};

// The prefix declarations in scope. Lookups cost the same however many
// there are: a hostile envelope may declare thousands.
class Scopes {
 public:
  void Declare(size_t depth, std::string_view prefix, std::string_view uri);
  // Ends the declarations made at DEPTH, whose element is being left.
  void Leave(size_t depth) {
    if (!scopes_.empty() && scopes_.back().depth == depth) Pop();
  }
  // Nothing when PREFIX (not empty) is not declared. Names in a row mostly
  // take one of two prefixes: the last two answers are kept until the
  // scopes change.
  std::optional<std::string_view> Lookup(std::string_view prefix) {
    if (SameName(prefix, "xml")) return kXmlNamespace;
    if (SameName(prefix, "xmlns")) return kXmlnsNamespace;
    for (const Binding* last : last_) {
      if (last != nullptr && SameName(prefix, last->prefix)) return last->uri;
    }
    if (bindings_.size() > kScanned) return LookupMany(prefix);
    for (size_t i = bindings_.size(); i-- > 0;) {
      if (SameName(bindings_[i].prefix, prefix)) {
        last_[1] = last_[0];
        last_[0] = &bindings_[i];
        return bindings_[i].uri;
      }
    }
    // Without a default namespace an unprefixed name is in none.
    if (prefix.empty()) return std::string_view{};
    return std::nullopt;
  }

 private:
  struct Binding {
    std::string_view prefix;
    std::string_view uri;
    size_t shadowed;  // the binding of this prefix it hides, or kNoBinding
  };
  struct Scope {
    size_t depth;
    size_t first;  // its first binding
  };
  static constexpr size_t kNoBinding = static_cast<size_t>(-1);
  // Few bindings are searched from the innermost; many through the index.
  static constexpr size_t kScanned = 8;

  void Pop();
  std::optional<std::string_view> LookupMany(std::string_view prefix) const;

  std::vector<Binding> bindings_;  // innermost last
  std::unordered_map<std::string_view, size_t> innermost_;
  std::vector<Scope> scopes_;    // elements that declare, innermost last
  const Binding* last_[2] = {};  // the bindings last found, latest first
};

// Reads TEXT (UTF-8) once, in linear time, filling NAMES. Returns the first
// of these in document order: non-blank text (or CDATA) outside the
// document element, an XML declaration anywhere but at the very start
// (after a byte-order mark), a second document element, an '&' that starts
// no entity or character reference, a '<' in an attribute value, an
// attribute given twice (also by two prefixes of one namespace), and a
// prefix that no xmlns declares. Nothing when there is none, and also past
// anything the parser refuses by itself (a broken tag, a DOCTYPE): the
// parser's own failure is the one to report. Views in NAMES point into
// TEXT, which must not change but where the parser writes no name or
// plain value.
std::optional<MarkupFault> ReadMarkup(std::string_view text, NameTable& names);

// TEXT in UTF-8 when it is in another encoding, as the parser would guess
// and convert it (UTF-16 and UTF-32 by their byte-order mark or first
// characters, ISO-8859-1 by the XML declaration; a byte-order mark is
// dropped, a code unit that is no character becomes U+FFFD). Nothing when
// TEXT is to be read as UTF-8 already.
std::optional<std::string> ToUtf8(std::string_view text);

// RAW, an attribute value as written (its references checked), as the
// parser gives it: references decoded, each line break and other blank a
// space.
std::string DecodeAttributeValue(std::string_view raw);

// Throws EDOMParseError "DESCRIPTION at offset OFFSET": the failure for a
// document that is not XML.
[[noreturn]] void ThrowNotXml(std::string_view description, ptrdiff_t offset);

inline bool IsXmlBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// Appends C in UTF-8; what is no character becomes U+FFFD.
void AppendUtf8(char32_t c, std::string& out);

// The parts of a qualified name: "SOAP-ENV" and "Body" of "SOAP-ENV:Body";
// no prefix and all of NAME without a colon.
inline std::string_view QNamePrefix(std::string_view name) {
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? std::string_view{}
                                         : name.substr(0, colon);
}
inline std::string_view QNameLocal(std::string_view name) {
  const size_t colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

}  // namespace vela::soap
