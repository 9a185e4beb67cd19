#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/exception.h"

// The service's one XML reader: a pull reader over a document in UTF-8 that
// checks well-formedness (XML 1.0 and Namespaces in XML 1.0) as it reads and
// resolves each element's and attribute's namespace once, in the same pass.
// It validates nothing, expands only character references and the five
// predefined entities, and fetches nothing: a document type declaration is
// refused.
//
// Written here rather than taken from a library: the checks must be exactly
// those two specifications' (a panel's answer that is not well-formed fails,
// whatever a lenient parser would make of it), with our own messages and
// byte offsets, in one pass that costs little next to the HTTP exchange; the
// parsers packaged for the system either accept more than XML does, or build
// a tree and check namespaces in a second pass, at several times the cost.
namespace vela::xml {

inline constexpr std::string_view kXmlnsNamespace =
    "http://www.w3.org/2000/xmlns/";
inline constexpr std::string_view kXmlNamespace =
    "http://www.w3.org/XML/1998/namespace";

// A document that is not well-formed XML, or that cannot be read at all
// (an encoding that is not supported). The message ends in " at offset N",
// N counting bytes of the document's UTF-8 text, except for a document type
// declaration ("Document type declarations are not allowed").
class EDOMParseError : public Exception {
 public:
  using Exception::Exception;
};

// Throws EDOMParseError "DESCRIPTION at offset OFFSET".
[[noreturn]] void ThrowNotXml(std::string_view description, size_t offset);

// One attribute of the element just read. The views live until the next
// call of Reader::Next().
struct Attribute {
  std::string_view name;           // as written: "xsi:type"
  std::string_view local_name;     // "type"
  std::string_view namespace_uri;  // empty: none; xmlns declarations are in
                                   // kXmlnsNamespace
  std::string_view value;          // references decoded, blanks normalised
};

enum class Event {
  kStartElement,
  kEndElement,  // also right after the start of an empty element
  kText,        // character data between two pieces of markup
  kCData,       // a CDATA section's content
  kEnd,         // the end of a well-formed document
};

// Reads one document. The text must outlive the reader. Not copyable; use
// from one thread at a time.
class Reader {
 public:
  // TEXT is UTF-8 (a byte-order mark at the start is skipped).
  explicit Reader(std::string_view text);
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The next event. Throws EDOMParseError at the first fault, in document
  // order; a document without any element gives kEnd with HasRoot() false
  // (only blanks, comments, processing instructions or a declaration, or
  // text that holds no markup at all, such as a server's error message).
  Event Next() {
    // An empty element's end, without the call.
    if (pending_end_) {
      pending_end_ = false;
      return Event::kEndElement;
    }
    return Advance();
  }

  // Whether a document element was read.
  bool HasRoot() const { return root_seen_; }

  // At kStartElement and kEndElement: the element's name as written, its
  // local part and namespace URI (empty: none).
  std::string_view Name() const { return Top().name; }
  std::string_view LocalName() const { return Top().local_name; }
  std::string_view NamespaceUri() const { return Top().namespace_uri; }
  // Open elements, the current one included: the document element is 1.
  size_t Depth() const { return depth_; }
  // At kStartElement: its attributes in document order, xmlns declarations
  // included.
  std::span<const Attribute> Attributes() const {
    if (attributes_plain_) MakeAttributes();
    return {attributes_.data(), attribute_count_};
  }
  // At kStartElement: the value of the attribute LOCAL in NAMESPACE_URI
  // (empty: an unprefixed attribute), or nothing.
  std::optional<std::string_view> AttributeValue(std::string_view namespace_uri,
                                                 std::string_view local) const;
  // At kStartElement: whether the element was written empty (<a/>).
  bool IsEmptyElement() const { return empty_element_; }
  // At kStartElement: the namespace PREFIX stands for there (empty: the
  // default namespace), empty when it is not declared. For QName values.
  std::string_view ResolvePrefix(std::string_view prefix) const;

  // At kText and kCData: the text, references decoded and line ends
  // normalised. Lives until the next call of Next().
  std::string_view Text() const { return text_; }
  // At kText: whether the text is only blanks, and whether an end tag
  // follows it right away (no comment or instruction between).
  bool IsBlank() const;
  bool BeforeEndTag() const {
    return p_ + 1 < s_.size() && s_[p_] == '<' && s_[p_ + 1] == '/';
  }

  // The offset of the markup or text just read.
  size_t Offset() const { return event_offset_; }

  // Namespace URIs that had to be decoded are kept here for the reader's
  // life; a tree built from the events takes them over.
  std::list<std::string> TakeDecodedUris() { return std::move(kept_); }

 private:
  struct Open {
    std::string_view name;
    std::string_view local_name;
    std::string_view namespace_uri;
    // Set only when it declares (its depth is declaring_depth_): bindings_
    // before its declarations, and the depth of the innermost element that
    // declares outside it (0: none).
    size_t bindings;
    size_t outer_declaring;
  };
  struct Binding {
    std::string_view prefix;
    std::string_view uri;
    size_t shadowed;  // the binding of this prefix it hides, or kNoBinding
  };
  // An attribute as read, before its names are resolved.
  struct RawAttribute {
    size_t name;   // offset
    size_t colon;  // offset of its first colon, or npos
    size_t name_end;
    size_t value;  // offset of the first byte after the quote
    size_t value_end;
    bool plain;  // the value holds no reference and no blank but ' '
  };
  static constexpr size_t kNoBinding = static_cast<size_t>(-1);

  // The innermost open element.
  const Open& Top() const { return open_.data()[depth_ - 1]; }
  // Room for one more open element, which becomes the innermost.
  Open& PushOpen() {
    if (depth_ == open_room_) GrowOpen();
    return open_.data()[depth_++];
  }
  [[gnu::noinline]] void GrowOpen();

  // The names and flags of the start tag being read.
  struct TagName {
    size_t name;  // offset of the element's name
    size_t name_end;
    size_t colon;   // its first colon, or npos
    int colons;     // its colons when still to be checked, else 0
    bool declares;  // an xmlns attribute
    bool prefixed;  // an attribute with another prefix
  };

  // Next() past an empty element's end.
  Event Advance();
  Event StartTag();
  [[gnu::noinline]] Event GeneralStartTag();
  bool PlainStartTag();
  size_t PlainAttributes(size_t from);
  bool PlainDistinct(size_t count) const;
  // The attributes of a plain tag, as offsets: written name="value" or
  // prefix:name="value".
  struct PlainAttribute {
    size_t name;
    size_t local_name;  // name, or past the prefix's colon
    size_t name_end;
    size_t value_end;  // its closing quote
  };
  std::string_view PlainLocalName(size_t index) const {
    const PlainAttribute& plain = plain_[index];
    return {s_.data() + plain.local_name, plain.name_end - plain.local_name};
  }
  // Empty without a prefix; else in plain_uris_.
  std::string_view PlainUri(size_t index) const {
    const PlainAttribute& plain = plain_[index];
    return plain.local_name == plain.name ? std::string_view{}
                                          : plain_uris_[index];
  }
  std::string_view PlainValue(const PlainAttribute& plain) const {
    return {s_.data() + plain.name_end + 2,
            plain.value_end - plain.name_end - 2};
  }
  // The records of a plain tag's attributes, made when asked for.
  void MakeAttributes() const;
  // Room that PlainStartTag makes before it reads: past that many
  // attributes the general path reads the tag.
  static constexpr size_t kPlainAttributes = 8;
  void ReadStartTag(TagName& tag);
  size_t ReadAttribute(size_t from, TagName& tag);
  size_t ReadValue(RawAttribute& raw);
  Event FinishStartTag(const TagName& tag);
  void ResolveAttributes();
  void GrowAttributes();
  Event EndTag();
  [[noreturn, gnu::noinline]] void EndTagMismatch(size_t name);
  Event TextRun();
  Event CData();
  [[gnu::noinline]] bool Bang();
  void Declaration();
  void ProcessingInstruction();
  void Comment();
  void Outside();
  [[noreturn, gnu::cold]] void Fail(std::string_view description,
                                    size_t at) const;

  // Name at P_: returns its end; COLON is its first colon (or npos) and
  // COLONS their number. Fails with MESSAGE when there is no name.
  size_t ScanName(size_t from, size_t& colon, int& colons,
                  std::string_view message);
  size_t ScanNameSlowly(size_t from, size_t& colon, int& colons,
                        std::string_view message) const;
  void CheckQName(size_t name, size_t colon, int colons, size_t end,
                  size_t fault_at) const;
  size_t SkipBlanks(size_t from) const;
  // The character at FROM (not ASCII): its length; fails when it is no
  // well-formed UTF-8 or no character of XML.
  size_t Character(size_t from) const;
  // Reads the reference at AMP (ending before TO), appends what it stands
  // for to OUT, and returns the offset after it.
  size_t Reference(size_t amp, std::string& out) const;
  void DecodeValues();
  void DecodeValue(size_t from, size_t to, std::string& out) const;
  void ResolveTag();
  void Declare(std::string_view prefix, std::string_view uri, size_t at);
  std::optional<std::string_view> Lookup(std::string_view prefix);
  std::optional<std::string_view> LookupUncached(std::string_view prefix,
                                                 size_t slot);
  void PopBindings(size_t count);
  void CheckDistinct();
  bool SameAttribute(size_t a, size_t b) const;
  // Where the name of attribute INDEX of the current tag starts.
  size_t NameOffset(size_t index) const {
    return static_cast<size_t>(attributes_[index].name.data() - s_.data());
  }

  std::string_view s_;
  size_t p_ = 0;
  size_t start_ = 0;  // past a byte-order mark
  size_t event_offset_ = 0;
  size_t text_before_root_ = std::string_view::npos;  // where it starts
  bool root_seen_ = false;
  bool root_closed_ = false;
  bool pending_end_ = false;  // an empty element's end is due
  bool pop_due_ = false;      // the element whose end was given goes next
  bool empty_element_ = false;
  std::string_view text_;
  std::string text_buffer_;
  std::vector<Open> open_;  // the first depth_ are open
  size_t depth_ = 0;
  size_t open_room_ = 0;           // the size of open_
  size_t declaring_depth_ = 0;     // of the innermost that declares, or 0
  std::vector<Binding> bindings_;  // innermost last
  size_t binding_count_ = 0;       // their number, read per element
  std::string_view default_uri_;   // of unprefixed element names: empty, none
  // Past a handful of bindings (kListedBindings), the innermost of each
  // prefix by index: a hostile envelope may declare thousands.
  static constexpr size_t kListedBindings = 8;
  std::unordered_map<std::string_view, size_t> innermost_;
  // Answers of Lookup while the bindings stay as they are (generation_).
  struct LookupSlot {
    std::string_view prefix;
    std::string_view uri;
    uint64_t generation = 0;
  };
  static constexpr size_t kLookupSlots = 16;
  LookupSlot lookups_[kLookupSlots];
  uint64_t generation_ = 1;
  std::vector<RawAttribute> raw_;
  std::array<PlainAttribute, kPlainAttributes> plain_{};
  std::array<std::string_view, kPlainAttributes> plain_uris_{};
  // Made lazily for a plain tag (attributes_plain_, from plain_).
  mutable std::vector<Attribute> attributes_;
  mutable bool attributes_plain_ = false;
  size_t attribute_count_ = 0;
  size_t attribute_room_ = 0;    // the size of raw_; attributes_ has as many
                                 // or more
  std::string values_;           // decoded attribute values of the current tag
  size_t decoded_ = 0;           // bytes of the current tag's values to decode
  std::list<std::string> kept_;  // no room taken before the first
};

}  // namespace vela::xml
