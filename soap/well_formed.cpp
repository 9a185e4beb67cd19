#include "soap/well_formed.h"

#include <array>
#include <cstdint>
#include <cstring>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "soap/xml.h"

namespace vela::soap {
namespace {

constexpr size_t kNone = std::string_view::npos;

constexpr std::string_view kTextOutside = "Text outside the document element";
constexpr std::string_view kLateDeclaration =
    "XML declaration not at the start of the document";
constexpr std::string_view kSecondRoot = "More than one document element";
constexpr std::string_view kBareAmpersand =
    "'&' that starts no entity or character reference";
constexpr std::string_view kLessThanInValue = "'<' in an attribute value";
constexpr std::string_view kDuplicateAttribute = "Attribute given twice";
constexpr std::string_view kUndeclaredPrefix = "Undeclared namespace prefix";

bool IsNameStart(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         c == ':' || c >= 0x80;
}

bool IsNameChar(unsigned char c) {
  return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.';
}

bool IsDigit(unsigned char c, bool hex) {
  return (c >= '0' && c <= '9') ||
         (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

// The bytes that end a name in a tag (1), and the colon (2).
constexpr std::array<uint8_t, 256> kNameBytes = [] {
  std::array<uint8_t, 256> kinds{};
  for (const char c : {' ', '\t', '\r', '\n', '/', '>', '=', '"', '\'', '<'}) {
    kinds[static_cast<unsigned char>(c)] = 1;
  }
  kinds[':'] = 2;
  return kinds;
}();

// A name in a tag, split at its first colon as it is read.
struct TagName {
  std::string_view prefix;  // empty without a colon
  std::string_view local;
  std::string_view whole;
};

size_t Find(std::string_view s, char c, size_t from, size_t to) {
  const void* found = std::memchr(s.data() + from, c, to - from);
  return found == nullptr ? kNone : static_cast<const char*>(found) - s.data();
}

// The first byte from FROM on that is A, B or C, or kNone. Attribute
// values and text are read here 16 bytes a step.
size_t FindAny(std::string_view s, size_t from, char a, char b, char c) {
  size_t i = from;
#if defined(__SSE2__)
  const __m128i va = _mm_set1_epi8(a);
  const __m128i vb = _mm_set1_epi8(b);
  const __m128i vc = _mm_set1_epi8(c);
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i chunk =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    const __m128i hits = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(chunk, va), _mm_cmpeq_epi8(chunk, vb)),
        _mm_cmpeq_epi8(chunk, vc));
    if (const int mask = _mm_movemask_epi8(hits)) {
      return i + static_cast<size_t>(__builtin_ctz(mask));
    }
  }
#endif
  for (; i < s.size(); ++i) {
    if (s[i] == a || s[i] == b || s[i] == c) return i;
  }
  return kNone;
}

// An attribute's expanded name, for telling two of one element apart.
using ExpandedName = std::pair<std::string_view, std::string_view>;

struct ExpandedNameHash {
  size_t operator()(const ExpandedName& name) const noexcept {
    const std::hash<std::string_view> hash;
    return hash(name.first) * 31 + hash(name.second);
  }
};

class Reader {
 public:
  Reader(std::string_view text, NameTable& names);
  std::optional<MarkupFault> Run();

 private:
  struct Attribute {
    size_t name_offset;
    TagName name;
    size_t value;  // offset of the value, after the quote
    size_t end;    // offset of the closing quote
  };

  // Each step returns the offset after what it read, or kNone to stop.
  size_t Text(size_t from);
  size_t Markup(size_t at);
  size_t StartTag(size_t at);
  size_t EndTag(size_t at);
  size_t Value(size_t quote);
  // The name at FROM; empty when there is none.
  TagName Name(size_t from) const;
  size_t SkipBlanks(size_t from) const;
  // Sets the fault at the first non-blank byte of [FROM, TO), if any.
  bool Blank(size_t from, size_t to);
  // The references in [FROM, TO): false (with the fault) at a bare '&'.
  bool References(size_t from, size_t to);
  // The offset after the reference at AMP, which ends before TO.
  size_t Reference(size_t amp, size_t to);
  // Resolves the names of the start tag just read; false with the fault.
  bool ResolveTag(size_t name_offset, const TagName& name);
  bool CheckDistinct();
  std::string_view DeclaredUri(const Attribute& attribute);
  size_t Fail(std::string_view description, size_t at) {
    fault_ = MarkupFault{description, at};
    return kNone;
  }

  std::string_view s_;
  size_t start_ = 0;  // past a byte-order mark
  size_t depth_ = 0;  // open elements
  int document_elements_ = 0;
  NameTable& names_;
  Scopes scopes_;
  std::vector<Attribute> attributes_;  // of the start tag being read
  std::vector<std::pair<ExpandedName, size_t>> expanded_;
  std::unordered_set<ExpandedName, ExpandedNameHash> distinct_;
  std::optional<MarkupFault> fault_;
};

Reader::Reader(std::string_view text, NameTable& names)
    : s_(text), names_(names) {
  if (s_.starts_with("\xEF\xBB\xBF")) start_ = 3;
}

std::optional<MarkupFault> Reader::Run() {
  size_t at = start_;
  while (at != kNone && at < s_.size()) {
    at = s_[at] == '<' ? Markup(at) : Text(at);
  }
  return fault_;
}

size_t Reader::Text(size_t from) {
  size_t end = Find(s_, '<', from, s_.size());
  if (end == kNone) end = s_.size();
  if (depth_ == 0 ? !Blank(from, end) : !References(from, end)) return kNone;
  return end;
}

bool Reader::Blank(size_t from, size_t to) {
  for (size_t i = from; i < to; ++i) {
    if (!IsXmlBlank(s_[i])) {
      Fail(kTextOutside, i);
      return false;
    }
  }
  return true;
}

bool Reader::References(size_t from, size_t to) {
  for (size_t amp = Find(s_, '&', from, to); amp != kNone;
       amp = Find(s_, '&', amp, to)) {
    amp = Reference(amp, to);
    if (amp == kNone) return false;
  }
  return true;
}

size_t Reader::Reference(size_t amp, size_t to) {
  size_t i = amp + 1;
  if (i < to && s_[i] == '#') {
    const bool hex = ++i < to && s_[i] == 'x';
    if (hex) ++i;
    const size_t digits = i;
    while (i < to && IsDigit(s_[i], hex)) ++i;
    if (i == digits) i = to;
  } else if (i < to && IsNameStart(s_[i])) {
    while (i < to && IsNameChar(s_[i])) ++i;
  } else {
    i = to;
  }
  if (i >= to || s_[i] != ';') return Fail(kBareAmpersand, amp);
  return i + 1;
}

size_t Reader::Markup(size_t at) {
  const std::string_view rest = s_.substr(at);
  const char next = rest.size() > 1 ? rest[1] : '\0';
  if (next == '/') return EndTag(at);
  if (next == '?') {
    // The parser takes any letter case of "xml" for the declaration.
    const bool declaration =
        rest.size() > 5 && (rest[2] | 0x20) == 'x' && (rest[3] | 0x20) == 'm' &&
        (rest[4] | 0x20) == 'l' && (IsXmlBlank(rest[5]) || rest[5] == '?');
    if (declaration && at != start_) return Fail(kLateDeclaration, at);
    const size_t end = s_.find("?>", at + 2);
    return end == kNone ? kNone : end + 2;
  }
  if (next != '!') return StartTag(at);
  if (rest.starts_with("<!--")) {
    const size_t end = s_.find("-->", at + 4);
    return end == kNone ? kNone : end + 3;
  }
  if (rest.starts_with("<![CDATA[")) {
    const size_t end = s_.find("]]>", at + 9);
    if (end == kNone || (depth_ == 0 && !Blank(at + 9, end))) return kNone;
    return end + 3;
  }
  // Only a DOCTYPE, which is refused whole, or what the parser refuses.
  return kNone;
}

// The first byte from FROM on that ends a name or is a colon.
size_t NameStop(std::string_view s, size_t from) {
  size_t i = from;
#if defined(__SSE2__)
  const __m128i space = _mm_set1_epi8(' ');
  const auto is = [](__m128i chunk, char c) {
    return _mm_cmpeq_epi8(chunk, _mm_set1_epi8(c));
  };
  for (; i + 16 <= s.size(); i += 16) {
    const __m128i chunk =
        _mm_loadu_si128(reinterpret_cast<const __m128i*>(s.data() + i));
    // Blanks and other controls are the bytes up to ' ', unsigned.
    __m128i hits = _mm_cmpeq_epi8(_mm_min_epu8(chunk, space), chunk);
    hits = _mm_or_si128(hits, _mm_or_si128(is(chunk, '/'), is(chunk, '>')));
    hits = _mm_or_si128(hits, _mm_or_si128(is(chunk, '='), is(chunk, ':')));
    hits = _mm_or_si128(hits, _mm_or_si128(is(chunk, '"'), is(chunk, '\'')));
    hits = _mm_or_si128(hits, is(chunk, '<'));
    if (const int mask = _mm_movemask_epi8(hits)) {
      return i + static_cast<size_t>(__builtin_ctz(mask));
    }
  }
#endif
  while (i < s.size() && kNameBytes[static_cast<unsigned char>(s[i])] == 0) ++i;
  return i;
}

TagName Reader::Name(size_t from) const {
  size_t end = NameStop(s_, from);
  size_t colon = kNone;
  if (end < s_.size() && s_[end] == ':') {
    colon = end;
    // The local part may hold further colons.
    do {
      end = NameStop(s_, end + 1);
    } while (end < s_.size() && s_[end] == ':');
  }
  const std::string_view whole = s_.substr(from, end - from);
  if (colon == kNone) return {{}, whole, whole};
  return {whole.substr(0, colon - from), whole.substr(colon - from + 1), whole};
}

size_t Reader::SkipBlanks(size_t from) const {
  size_t i = from;
  while (i < s_.size() && IsXmlBlank(s_[i])) ++i;
  return i;
}

size_t Reader::StartTag(size_t at) {
  if (depth_ == 0 && ++document_elements_ == 2) return Fail(kSecondRoot, at);
  const size_t name_offset = at + 1;
  const TagName name = Name(name_offset);
  if (name.whole.empty()) return kNone;
  size_t i = name_offset + name.whole.size();
  attributes_.clear();
  bool empty = false;
  for (;;) {
    i = SkipBlanks(i);
    if (i >= s_.size()) return kNone;
    if (s_[i] == '>' || s_[i] == '/') {
      empty = s_[i] == '/';
      if (empty && (i + 1 >= s_.size() || s_[i + 1] != '>')) return kNone;
      i += empty ? 2 : 1;
      break;
    }
    const size_t attribute = i;
    const TagName attribute_name = Name(attribute);
    if (attribute_name.whole.empty()) return kNone;
    i = SkipBlanks(attribute + attribute_name.whole.size());
    if (i >= s_.size() || s_[i] != '=') return kNone;
    i = SkipBlanks(i + 1);
    if (i >= s_.size() || (s_[i] != '"' && s_[i] != '\'')) return kNone;
    const size_t end = Value(i);
    if (end == kNone) return kNone;
    attributes_.push_back({attribute, attribute_name, i + 1, end});
    i = end + 1;
  }
  if (!ResolveTag(name_offset, name)) return kNone;
  if (empty) {
    scopes_.Leave(depth_);
  } else {
    ++depth_;
  }
  return i;
}

size_t Reader::EndTag(size_t at) {
  const size_t end = Find(s_, '>', at, s_.size());
  if (depth_ > 0) scopes_.Leave(--depth_);
  return end == kNone ? kNone : end + 1;
}

// Returns the offset of the closing quote.
size_t Reader::Value(size_t quote) {
  const char close = s_[quote];
  for (size_t i = FindAny(s_, quote + 1, close, '<', '&'); i != kNone;
       i = FindAny(s_, i, close, '<', '&')) {
    if (s_[i] == close) return i;
    if (s_[i] == '<') return Fail(kLessThanInValue, i);
    i = Reference(i, s_.size());
    if (i == kNone) return kNone;
  }
  return kNone;
}

// The parser rewrites a value with references or white space other than
// blanks: the view would change under it.
std::string_view Reader::DeclaredUri(const Attribute& attribute) {
  const std::string_view raw =
      s_.substr(attribute.value, attribute.end - attribute.value);
  if (raw.find_first_of("&\t\r\n") == std::string_view::npos) return raw;
  return names_.Keep(DecodeAttributeValue(raw));
}

bool Reader::ResolveTag(size_t name_offset, const TagName& name) {
  expanded_.clear();
  for (const Attribute& attribute : attributes_) {
    const std::string_view prefix = attribute.name.prefix;
    const std::string_view local = attribute.name.local;
    // Without a prefix (or with an empty one, before a leading colon) an
    // attribute is in no namespace, and its whole name tells it apart.
    if (prefix.empty()) {
      expanded_.push_back({{{}, attribute.name.whole}, attribute.name_offset});
      if (attribute.name.whole == "xmlns") {
        const std::string_view uri = DeclaredUri(attribute);
        scopes_.Declare(depth_, {}, uri);
        names_.Declare(name_offset, {}, uri);
      }
    } else if (prefix == "xmlns") {
      expanded_.push_back({{kXmlnsNamespace, local}, attribute.name_offset});
      if (!local.empty()) {
        const std::string_view uri = DeclaredUri(attribute);
        scopes_.Declare(depth_, local, uri);
        names_.Declare(name_offset, local, uri);
      }
    } else {
      // Resolved below, once every declaration is in.
      expanded_.push_back({{prefix, local}, attribute.name_offset});
    }
  }
  const std::optional<std::string_view> uri = scopes_.Lookup(name.prefix);
  if (!uri) {
    Fail(kUndeclaredPrefix, name_offset - 1);
    return false;
  }
  if (!uri->empty()) names_.Add(name_offset, *uri);
  for (auto& [expanded, offset] : expanded_) {
    if (expanded.first.empty() || expanded.first == kXmlnsNamespace) continue;
    const std::optional<std::string_view> attribute_uri =
        scopes_.Lookup(expanded.first);
    if (!attribute_uri) {
      Fail(kUndeclaredPrefix, offset);
      return false;
    }
    expanded.first = *attribute_uri;
    if (!attribute_uri->empty()) names_.Add(offset, *attribute_uri);
  }
  return CheckDistinct();
}

// Pairs are cheaper for the usual handful; a set keeps many linear.
bool Reader::CheckDistinct() {
  const size_t count = expanded_.size();
  if (count <= 16) {
    for (size_t i = 1; i < count; ++i) {
      for (size_t j = 0; j < i; ++j) {
        if (expanded_[i].first == expanded_[j].first) {
          Fail(kDuplicateAttribute, expanded_[i].second);
          return false;
        }
      }
    }
    return true;
  }
  distinct_.clear();
  for (const auto& [expanded, offset] : expanded_) {
    if (!distinct_.insert(expanded).second) {
      Fail(kDuplicateAttribute, offset);
      return false;
    }
  }
  return true;
}

}  // namespace

std::optional<MarkupFault> ReadMarkup(std::string_view text, NameTable& names) {
  return Reader(text, names).Run();
}

void ThrowNotXml(std::string_view description, ptrdiff_t offset) {
  throw EDOMParseError(std::string(description) + " at offset " +
                       std::to_string(offset));
}

}  // namespace vela::soap
